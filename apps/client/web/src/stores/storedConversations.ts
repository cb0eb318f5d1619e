import { errorText } from "../base/errorText";
import { log } from "../base/logger";
import type { Invoke } from "../native/bridgeMessages";
import { groupKey, pairKey, type ChatMessage, type ChatMessageRow } from "./chatMessageRecord";
import { ConversationLoader, type PageReader } from "./conversationLoader";
import { ConversationSummaries, type ConversationSummaryRow } from "./conversationSummaries";

/** Most ids one `db_get_messages_by_ids` takes. */
const MAX_IDS_PER_READ = 1000;

/** What the stored conversations need of the message store. */
export interface StoredConversationsHost {
  invoke: Invoke;
  isGroup(id: string): boolean;
  /** Holds the stored rows that are neither held nor deleted, and tells the views. */
  take(rows: readonly ChatMessageRow[]): void;
  /** Every held message. */
  held(): readonly ChatMessage[];
  /** Resolves once every database write started so far has finished. */
  settled(): Promise<void>;
  /** Tells the views. */
  changed(): void;
}

/**
 * The message store's side of what is in the database and not held: one summary per
 * conversation, kept up to date, and the reading of conversations (newest page first) and of
 * single messages when they are used.
 */
export class StoredConversations {
  readonly summaries: ConversationSummaries;
  private readonly loader: ConversationLoader;
  /** The summaries' reading again, while one runs; `again` asks for one more round after it. */
  private refresh: { again: boolean; done: Promise<void> } | undefined;

  constructor(private readonly host: StoredConversationsHost) {
    this.summaries = new ConversationSummaries((id) => host.isGroup(id));
    this.loader = new ConversationLoader((rows) => {
      host.take(rows);
    });
  }

  /** Reads the summaries at start; every stored conversation is to be read on use. */
  async readSummaries(): Promise<ConversationSummaryRow[]> {
    const rows = await this.host.invoke<ConversationSummaryRow[]>("db_get_conversation_summaries");
    this.summaries.replaceAll(rows);
    this.loader.markStored(this.summaries.list().map((summary) => summary.key));
    return rows;
  }

  /** A held message was dropped from memory: its conversations are read again on next use. */
  markEvicted(message: ChatMessage): void {
    const keys = [pairKey(message.senderPeerId, message.recipientPeerId)];
    if (this.host.isGroup(message.recipientPeerId)) keys.push(groupKey(message.recipientPeerId));
    this.loader.markStored(keys);
  }

  /** Forgets a removed pair conversation, its summary and any read of it. */
  forgetPair(a: string, b: string): void {
    this.summaries.forget(pairKey(a, b));
    this.loader.forget(pairKey(a, b));
  }

  clear(): void {
    this.summaries.clear();
    this.loader.clear();
  }

  isPairLoaded(a: string, b: string): boolean {
    return this.loader.isLoaded(pairKey(a, b));
  }

  isGroupLoaded(groupId: string): boolean {
    return this.loader.isLoaded(groupKey(groupId));
  }

  loadPair(a: string, b: string): Promise<void> {
    return this.loader.load(
      pairKey(a, b),
      this.pageReader("db_get_conversation_page", { peerId1: a, peerId2: b }),
    );
  }

  loadGroup(groupId: string): Promise<void> {
    return this.loader.load(groupKey(groupId), this.pageReader("db_get_group_page", { groupId }));
  }

  /** Reads the stored rows of these ids (in calls of at most 1000); a failing read is logged. */
  async holdByIds(ids: readonly string[]): Promise<void> {
    try {
      for (let start = 0; start < ids.length; start += MAX_IDS_PER_READ) {
        const chunk = ids.slice(start, start + MAX_IDS_PER_READ);
        this.host.take(
          await this.host.invoke<ChatMessageRow[]>("db_get_messages_by_ids", { ids: chunk }),
        );
      }
    } catch (error) {
      log.db.warn("failed to read messages from SQLite:", errorText(error));
    }
  }

  /**
   * Reads the summaries again once the writes started so far are done, keeping what was added
   * since: after the newest message of a conversation was deleted, and after a merge of another
   * device's changes. One reading at a time; a request meanwhile makes one more after it.
   */
  readAgain(): Promise<void> {
    if (this.refresh) {
      this.refresh.again = true;
      return this.refresh.done;
    }
    const refresh = { again: false, done: Promise.resolve() };
    this.refresh = refresh;
    // `again` is set by calls made while a reading runs.
    const askedAgain = () => refresh.again;
    refresh.done = (async () => {
      do {
        refresh.again = false;
        await this.readOnce();
      } while (askedAgain());
      this.refresh = undefined;
    })();
    return refresh.done;
  }

  private async readOnce(): Promise<void> {
    try {
      await this.host.settled();
      this.summaries.replaceAll(
        await this.host.invoke<ConversationSummaryRow[]>("db_get_conversation_summaries"),
      );
      // A held message newer than its conversation's stored newest was not written yet.
      for (const message of this.host.held()) {
        const summary = this.summaries.get(this.summaries.keyOf(message));
        if (!summary || message.id > summary.lastMessageId) this.summaries.noteAdded(message);
      }
      this.host.changed();
    } catch (error) {
      log.db.warn("failed to load conversation summaries from SQLite:", errorText(error));
    }
  }

  private pageReader(command: string, conversation: Record<string, string>): PageReader {
    return (beforeId, limit) =>
      this.host.invoke<ChatMessageRow[]>(command, { ...conversation, beforeId, limit });
  }
}
