import { log } from "../base/logger";
import { groupKey, pairKey, type ChatMessage, type HeldMessage } from "./chatMessageRecord";
import { ConversationIndex, replaceContents } from "./conversationIndex";
import { insertById, removeById } from "./messageOrder";

export const MAX_HELD_MESSAGES = 50_000;
export const MAX_EVICTED_PER_PASS = 5000;

/**
 * The messages held in memory: one list in id order, found by id and by conversation, bounded to
 * 50000 by dropping the oldest (at most 5000 per pass) at the next idle moment; the database keeps
 * what is dropped. Holds and drops only: what a message means belongs to the message store.
 */
export class HeldMessages {
  private readonly list: HeldMessage[] = [];
  private readonly byId = new Map<string, HeldMessage>();
  private readonly conversations: ConversationIndex;
  private evictionPending = false;

  /**
   * `isGroup` tells whether a recipient is a group when a message is indexed; `scheduleIdle` runs
   * the eviction pass; `onEvicted` is told which messages a pass dropped.
   */
  constructor(
    isGroup: (id: string) => boolean,
    private readonly scheduleIdle: (task: () => void) => void,
    private readonly onEvicted: (messages: readonly HeldMessage[]) => void,
  ) {
    this.conversations = new ConversationIndex(isGroup);
  }

  get size(): number {
    return this.list.length;
  }

  has(id: string): boolean {
    return this.byId.has(id);
  }

  get(id: string): HeldMessage | undefined {
    return this.byId.get(id);
  }

  /** Every held message in id order (the collection's own list: not to be changed). */
  all(): readonly HeldMessage[] {
    return this.list;
  }

  /** Holds a message (its id not held yet) at its place. */
  insert(message: HeldMessage): void {
    this.byId.set(message.id, message);
    insertById(this.list, message);
    this.conversations.insert(message);
    this.checkEviction();
  }

  /** Holds many messages at once (e.g. the start-up load), ids already held left out. */
  insertAll(messages: readonly HeldMessage[]): void {
    for (const message of messages) {
      if (this.byId.has(message.id)) continue;
      this.byId.set(message.id, message);
      this.list.push(message);
    }
    // A message held before may sit anywhere among the new ones.
    this.list.sort(compareIds);
    this.conversations.rebuild(this.list);
    this.checkEviction();
  }

  /** Stops holding the message with this id; answers it, or undefined when it was not held. */
  remove(id: string): HeldMessage | undefined {
    const message = this.byId.get(id);
    if (!message) return undefined;
    this.byId.delete(id);
    this.conversations.remove(message);
    removeById(this.list, id);
    return message;
  }

  /**
   * Stops holding many messages with one pass over the list and each conversation they were in,
   * so that a large removal does not cost a splice per message.
   */
  removeMany(messages: readonly HeldMessage[]): void {
    const ids = new Set<string>();
    for (const message of messages) {
      ids.add(message.id);
      this.byId.delete(message.id);
    }
    replaceContents(
      this.list,
      this.list.filter((message) => !ids.has(message.id)),
    );
    this.conversations.removeMany(messages);
  }

  clear(): void {
    this.list.length = 0;
    this.byId.clear();
    this.conversations.clear();
  }

  // --- by conversation -----------------------------------------------------------------------

  /** A copy of the messages between a and b in id order; the same copy until `invalidate`. */
  conversation(a: string, b: string): readonly HeldMessage[] {
    return this.conversations.memoised(pairKey(a, b));
  }

  /** A copy of a group's messages in id order; the same copy until `invalidate`. */
  groupConversation(groupId: string): readonly HeldMessage[] {
    return this.conversations.memoised(groupKey(groupId));
  }

  /** The messages between a and b in id order (the index's own list: not to be changed). */
  peekConversation(a: string, b: string): readonly HeldMessage[] {
    return this.conversations.peek(pairKey(a, b));
  }

  /** A group's messages in id order (the index's own list: not to be changed). */
  peekGroupConversation(groupId: string): readonly HeldMessage[] {
    return this.conversations.peek(groupKey(groupId));
  }

  /** The pair conversation's messages, then each shared group's not already listed. */
  shared(localPeerId: string, peerId: string, groupIds: readonly string[]): HeldMessage[] {
    return this.conversations.merged([pairKey(localPeerId, peerId), ...groupIds.map(groupKey)]);
  }

  /** The other peer of every pair conversation the local user takes part in. */
  partnersOf(localPeerId: string): string[] {
    const partners: string[] = [];
    for (const key of this.conversations.keys()) {
      if (key.startsWith("group:")) continue;
      const [first, second] = key.split(":");
      if (first === localPeerId && second !== undefined) partners.push(second);
      else if (second === localPeerId && first !== undefined) partners.push(first);
    }
    return partners;
  }

  /** Forgets the memoised conversation copies (after every change of the store). */
  invalidate(): void {
    this.conversations.invalidate();
  }

  // --- eviction ------------------------------------------------------------------------------

  private checkEviction(): void {
    if (this.list.length <= MAX_HELD_MESSAGES || this.evictionPending) return;
    this.evictionPending = true;
    this.scheduleIdle(() => {
      this.evictionPending = false;
      this.evict();
    });
  }

  /** Drops the oldest messages from memory only: the database keeps them, and they may return. */
  private evict(): void {
    const excess = this.list.length - MAX_HELD_MESSAGES;
    if (excess <= 0) return;
    const count = Math.min(MAX_EVICTED_PER_PASS, excess);
    const oldest = this.list.slice(0, count);
    this.removeMany(oldest);
    log.db.info(`evicted ${count} oldest messages from memory cache`);
    this.onEvicted(oldest);
  }
}

function compareIds(x: ChatMessage, y: ChatMessage): number {
  return x.id < y.id ? -1 : x.id > y.id ? 1 : 0;
}
