import { groupKey, pairKey, type HeldMessage } from "./chatMessageRecord";
import { insertById, removeById } from "./messageOrder";

/**
 * The held messages by conversation: every message under the pair key of its sender and
 * recipient, and a message to a known group also under that group's key; each list ascending by
 * id. Query copies are memoised until the next change.
 */
export class ConversationIndex {
  private readonly lists = new Map<string, HeldMessage[]>();
  private readonly memo = new Map<string, HeldMessage[]>();

  /** `isGroup` tells, at the moment a message is indexed, whether its recipient is a group. */
  constructor(private readonly isGroup: (id: string) => boolean) {}

  /** The messages of the given lists in list order, each message once (where it first appears). */
  merged(keys: readonly string[]): HeldMessage[] {
    const taken = new Set<string>();
    const messages: HeldMessage[] = [];
    for (const key of keys) {
      for (const message of this.peek(key)) {
        if (taken.has(message.id)) continue;
        taken.add(message.id);
        messages.push(message);
      }
    }
    return messages;
  }

  /** Inserts a message at its place in its lists. */
  insert(message: HeldMessage): void {
    for (const list of this.listsOf(message)) insertById(list, message);
  }

  /** Removes one message from its lists. */
  remove(message: HeldMessage): void {
    for (const key of keysOf(message)) {
      const list = this.lists.get(key);
      if (!list) continue;
      removeById(list, message.id);
      if (list.length === 0) this.lists.delete(key);
    }
  }

  /** Removes many messages with one pass over each list they were in. */
  removeMany(messages: readonly HeldMessage[]): void {
    const ids = new Set(messages.map((message) => message.id));
    const keys = new Set(messages.flatMap(keysOf));
    for (const key of keys) {
      const list = this.lists.get(key);
      if (!list) continue;
      const kept = list.filter((message) => !ids.has(message.id));
      if (kept.length === 0) this.lists.delete(key);
      else replaceContents(list, kept);
    }
  }

  /** Indexes a whole list afresh (it must be in id order). */
  rebuild(messages: readonly HeldMessage[]): void {
    this.lists.clear();
    for (const message of messages) {
      for (const list of this.listsOf(message)) list.push(message);
    }
  }

  clear(): void {
    this.lists.clear();
  }

  /** The messages under a key, in id order (the index's own list: not to be changed). */
  peek(key: string): readonly HeldMessage[] {
    return this.lists.get(key) ?? [];
  }

  /** A copy of the messages under a key; the same copy until `invalidate`. */
  memoised(key: string): readonly HeldMessage[] {
    let copy = this.memo.get(key);
    if (!copy) {
      copy = [...this.peek(key)];
      this.memo.set(key, copy);
    }
    return copy;
  }

  /** Forgets the memoised copies (after every change of the store). */
  invalidate(): void {
    this.memo.clear();
  }

  keys(): IterableIterator<string> {
    return this.lists.keys();
  }

  private listsOf(message: HeldMessage): HeldMessage[][] {
    const keys = [pairKey(message.senderPeerId, message.recipientPeerId)];
    if (this.isGroup(message.recipientPeerId)) keys.push(groupKey(message.recipientPeerId));
    return keys.map((key) => {
      let list = this.lists.get(key);
      if (!list) {
        list = [];
        this.lists.set(key, list);
      }
      return list;
    });
  }
}

/** Every key a message may be listed under (its group key only matters when it was indexed). */
function keysOf(message: HeldMessage): string[] {
  return [
    pairKey(message.senderPeerId, message.recipientPeerId),
    groupKey(message.recipientPeerId),
  ];
}

export function replaceContents<T>(target: T[], contents: readonly T[]): void {
  target.length = 0;
  for (const entry of contents) target.push(entry);
}
