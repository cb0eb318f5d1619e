import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import {
  DeliveryStatus,
  type ChatMessage,
  messageFromRow,
  type ChatMessageRow,
  type HeldMessage,
} from "./chatMessageRecord";
import type { ConversationSummary } from "./conversationSummaries";
import { StoredConversations } from "./storedConversations";
import { DecryptedBodyCache } from "./decryptedBodyCache";
import { DeliveryState, type DisplayStatus } from "./deliveryState";
import { DisappearingTimers } from "./disappearingTimers";
import { ExpirySweep, type SweepTimers } from "./expirySweep";
import { DeletedIds } from "./deletedIds";
import { HeldMessages } from "./heldMessages";
import { log } from "../base/logger";
import { MessagePersistence } from "./messagePersistence";
import type { SealingKey } from "./messageWriteQueue";
import { incrementMetric } from "../base/metrics";
import { NameDirectory } from "./nameDirectory";
import { ChangeNotifier, type FrameScheduler, nextFrame } from "../base/observableStore";
import { newUlid } from "../base/ulid";
import { whenIdle } from "../base/whenIdle";
import { UnreadCounters } from "./unreadCounters";

/** One full-text hit: the message id, the matched text with "<mark>" around matches, and more. */
export interface SearchResult {
  messageId: string;
  snippet: string;
  senderName: string;
  timestamp: number;
}

/** What the message store needs of the group store. */
export interface GroupLookup {
  isGroup(groupId: string): boolean;
}

/** What the message store needs of the reaction store. */
export interface ReactionMemory {
  /** Drops the message's reactions from memory (the database keeps its rows). */
  forgetMessage(messageId: string): void;
  forgetAll(): void;
  loadReactions(): Promise<void>;
}

export interface MessageStoreOptions extends SweepTimers {
  invoke: Invoke;
  groups: GroupLookup;
  reactions: ReactionMemory;
  now?: () => number;
  newId?: () => string;
  /** The wait between persistence attempts. */
  sleep?: (ms: number) => Promise<void>;
  /** Runs a task at the next idle moment (the eviction pass). */
  scheduleIdle?: (task: () => void) => void;
  /**
   * When the views hear of changes (default: the next animation frame), so that a burst of
   * arrivals, sends and receipts redraws them once per frame instead of once per change.
   */
  frames?: FrameScheduler;
}

export interface NewMessage {
  senderPeerId: string;
  senderName: string;
  recipientPeerId: string;
  body: string;
  encrypted?: boolean;
  messageType?: ChatMessage["messageType"];
  replyTo?: string;
  expiresAt?: number;
}

/**
 * The client layer's single holder of the chat messages in use, direct and group (kept in
 * `HeldMessages`: by id and conversation, bounded with eviction), with delivery states, edits,
 * deletions (deleted ids never return), expiry, and every change mirrored to the database without
 * waiting. At start it holds only what still has work to do (own messages not sent yet, messages
 * that expire) and one summary per stored conversation; a conversation's rows are read when it
 * is used (`loadConversation`), newest page first.
 * Alongside: the decrypted-body cache, the unread counters, the name directory and the peers'
 * disappearing timers.
 */
export class MessageStore {
  /** Coalesced per frame (`MessageStoreOptions.frames`); `flushChanges` tells the views at once. */
  readonly changes: ChangeNotifier;
  readonly unread: UnreadCounters;
  readonly names: NameDirectory;
  readonly decrypted = new DecryptedBodyCache();
  readonly delivery = new DeliveryState();
  readonly disappearingTimers = new DisappearingTimers();
  readonly expiry: ExpirySweep;

  private readonly held: HeldMessages;
  private readonly stored: StoredConversations;
  private readonly persistence: MessagePersistence;
  private readonly deleted: DeletedIds;
  /** Told after every write of the stored messages, e.g. to tell the own devices. */
  private localWriteListener: () => void = () => undefined;

  private readonly invoke: Invoke;
  private readonly now: () => number;
  private readonly newId: () => string;

  constructor(private readonly options: MessageStoreOptions) {
    this.invoke = options.invoke;
    this.now = options.now ?? (() => Date.now());
    this.newId = options.newId ?? newUlid;
    const frames = options.frames ?? nextFrame;
    this.changes = new ChangeNotifier(frames);
    this.unread = new UnreadCounters(frames);
    const sleep =
      options.sleep ??
      ((ms: number) =>
        new Promise<void>((resolve) => {
          setTimeout(resolve, ms);
        }));
    this.deleted = new DeletedIds(this.invoke);
    const isGroup = (id: string) => options.groups.isGroup(id);
    this.held = new HeldMessages(isGroup, options.scheduleIdle ?? whenIdle, (evicted) => {
      for (const message of evicted) {
        this.delivery.forget(message.id);
        // What was dropped is in the database only now: the next use reads it again.
        this.stored.markEvicted(message);
      }
      this.changed();
    });
    this.stored = new StoredConversations({
      invoke: this.invoke,
      isGroup,
      take: (rows) => {
        this.takeStoredRows(rows);
      },
      held: () => this.held.all(),
      settled: () => this.persistence.settled(),
      changed: () => {
        this.changed();
      },
    });
    this.persistence = new MessagePersistence(
      this.invoke,
      this.delivery,
      sleep,
      (id) => {
        this.markFailed(id);
      },
      () => {
        this.localWriteListener();
      },
    );
    this.expiry = new ExpirySweep(() => {
      this.sweepExpired();
    }, options);
    this.names = new NameDirectory(this.invoke, (peerId) => this.newestSenderName(peerId));
  }

  // --- creating and adding ---------------------------------------------------------------

  /** A new message with a fresh ULID and the current time. */
  createMessage(fields: NewMessage): ChatMessage {
    const message: ChatMessage = {
      id: this.newId(),
      senderPeerId: fields.senderPeerId,
      senderName: fields.senderName,
      recipientPeerId: fields.recipientPeerId,
      body: fields.body,
      timestamp: this.now(),
      encrypted: fields.encrypted ?? false,
      messageType: fields.messageType ?? "text",
    };
    if (fields.replyTo !== undefined) message.replyTo = fields.replyTo;
    if (fields.expiresAt !== undefined) message.expiresAt = fields.expiresAt;
    return message;
  }

  /** The message that announces a file offer: unencrypted, its body the offer as JSON text. */
  createFileOfferMessage(
    senderPeerId: string,
    senderName: string,
    recipientPeerId: string,
    fileId: string,
    fileName: string,
    fileSize: number,
  ): ChatMessage {
    return this.createMessage({
      senderPeerId,
      senderName,
      recipientPeerId,
      body: JSON.stringify({ fileId, fileName, fileSize }),
      messageType: "file-offer",
    });
  }

  /**
   * Takes a message in: false for a held id (counted as a duplicate) or a deleted id. A new one
   * is placed in order, persisted (three attempts) and, when it is plain text, indexed for search.
   */
  addMessage(message: ChatMessage): boolean {
    if (this.held.has(message.id)) {
      incrementMetric("messages.duplicate");
      return false;
    }
    if (this.deleted.has(message.id)) return false;
    const held: HeldMessage = message;
    this.hold(held);
    void this.persistence.storeMessage(held);
    if (!held.encrypted && held.messageType === "text") {
      this.persistence.indexForSearch(held, held.body);
    }
    return true;
  }

  /**
   * Seals a new one-to-one message's text for its recipient and stores it in one call
   * (`db_add_sealed_messages`, the rows of a turn together), then holds it with its sealed body
   * and remembers the plaintext: the message is held only once its row is committed. Rejects
   * with the call's failure; nothing of it is held or written then.
   */
  async addSealedMessage(
    draft: ChatMessage,
    plaintext: string,
    key: SealingKey,
  ): Promise<HeldMessage> {
    const body = await this.persistence.storeSealed(key, draft, plaintext);
    const held: HeldMessage = { ...draft, body, encrypted: true };
    this.decrypted.set(held, plaintext);
    this.hold(held);
    return held;
  }

  private hold(message: HeldMessage): void {
    this.held.insert(message);
    this.stored.summaries.noteAdded(message);
    incrementMetric("messages.received");
    this.changed();
  }

  // --- delivery ----------------------------------------------------------------------------

  markSent(id: string): void {
    this.delivery.sent.add(id);
    this.changed();
    this.persistence.raiseStatus([id], DeliveryStatus.sent, "failed to persist delivery status:");
  }

  /** A delivered receipt; ids of messages not held are recorded all the same. */
  markDelivered(ids: readonly string[]): void {
    const fresh = this.delivery.markDelivered(ids);
    if (fresh.length === 0) return;
    this.changed();
    this.persistence.raiseStatus(
      fresh,
      DeliveryStatus.delivered,
      "failed to persist delivered status:",
    );
  }

  /** A read receipt; ids of messages not held are recorded all the same. */
  markRead(ids: readonly string[]): void {
    const fresh = this.delivery.markRead(ids);
    if (fresh.length === 0) return;
    this.changed();
    this.persistence.raiseStatus(fresh, DeliveryStatus.read, "failed to persist read status:");
  }

  markFailed(id: string): void {
    this.delivery.failed.add(id);
    this.changed();
  }

  /**
   * Stores a held message whose storing failed, again with three attempts: its failed mark goes
   * first and comes back when every attempt fails. Answers whether the row is written now.
   */
  async storeAgain(id: string): Promise<boolean> {
    const message = this.held.get(id);
    if (!message) return false;
    if (this.delivery.failed.delete(id)) this.changed();
    return this.persistence.storeMessage(message);
  }

  /**
   * Resolves once the message's row is committed (true), or false when storing it failed; a
   * message not being written answers at once: true unless it is marked failed.
   */
  whenStored(id: string): Promise<boolean> {
    return this.persistence.storingOf(id) ?? Promise.resolve(!this.delivery.failed.has(id));
  }

  getMessage(id: string): HeldMessage | undefined {
    return this.held.get(id);
  }

  getMessageStatus(message: HeldMessage, localPeerId: string): DisplayStatus | undefined {
    return this.delivery.statusOf(message, localPeerId);
  }

  // --- edits, deletions ----------------------------------------------------------------------

  /**
   * Replaces a held message's body and marks it edited now; false when the id is not held. A plain
   * text body's search entry is renewed with the new text.
   */
  editMessage(id: string, newBody: string, encrypted = false): boolean {
    const message = this.held.get(id);
    if (!message) return false;
    const editedAt = this.now();
    message.body = newBody;
    message.encrypted = encrypted;
    message.edited = true;
    message.editedAt = editedAt;
    this.changed();
    this.persistence.write(
      "db_edit_message",
      { id, newBody, encrypted, editedAt },
      "failed to persist message edit:",
      "error",
    );
    if (!encrypted && message.messageType === "text") {
      this.persistence.indexForSearch(message, newBody);
    }
    return true;
  }

  /** Deletes a held message for good (its id never comes back); false when the id is not held. */
  deleteMessage(id: string): boolean {
    const removed = this.held.remove(id);
    if (!removed) return false;
    const wasNewest = this.stored.summaries.noteRemoved(removed);
    this.delivery.forget(id);
    this.decrypted.deleteId(id);
    this.options.reactions.forgetMessage(id);
    this.deleted.add(id);
    this.changed();
    this.persistence.write(
      "db_delete_single_message",
      { id },
      "failed to persist message deletion:",
      "error",
    );
    if (wasNewest) void this.stored.readAgain();
    return true;
  }

  /** Removes every message between a and b, here and in the database; nothing is sent to peers. */
  async deleteConversation(a: string, b: string): Promise<void> {
    const removed = this.held.all().filter((message) => isBetween(message, a, b));
    if (removed.length > 0) {
      this.held.removeMany(removed);
      for (const { id } of removed) {
        this.delivery.forget(id);
        this.deleted.add(id);
        this.decrypted.deleteId(id);
        this.options.reactions.forgetMessage(id);
      }
    }
    this.stored.forgetPair(a, b);
    this.changed();
    try {
      await this.persistence.run("db_delete_messages_for_peer", { peerId1: a, peerId2: b });
    } catch (error) {
      log.db.error("failed to delete messages for peer:", errorText(error));
    }
  }

  /**
   * Empties the store, the deleted-id memory included, here and in the database. A database
   * failure is logged and rejects with its text (the memory is empty either way).
   */
  async clearAllMessages(): Promise<void> {
    this.held.clear();
    this.stored.clear();
    this.decrypted.clear();
    this.options.reactions.forgetAll();
    this.delivery.clear();
    this.deleted.clear();
    this.changed();
    try {
      await this.persistence.run("db_clear_messages");
      await this.invoke("db_clear_deleted_messages");
    } catch (error) {
      log.db.error("failed to clear messages from database:", errorText(error));
      throw error;
    }
  }

  isDeleted(id: string): boolean {
    return this.deleted.has(id);
  }

  /** Sets the one listener told after every successful write of the stored messages. */
  onLocalWrite(listener: () => void): void {
    this.localWriteListener = listener;
  }

  // --- what a merge of another device's changes wrote (mergeIntake.ts) -------------------

  /** Holds a stored row that is new here at its place; the caller notifies. */
  placeStoredRow(row: ChatMessageRow): HeldMessage {
    const message = this.adoptRow(row);
    this.held.insert(message);
    // The row may be new or one stored before and not held: the database tells which.
    void this.stored.readAgain();
    return message;
  }

  /** Writes the held delivery state of `id` again (the stored value only rises). */
  rewriteStatus(id: string): void {
    this.persistence.write(
      "db_mark_delivered",
      { id, status: this.delivery.storedStatusOf(id) },
      "failed to persist delivery status:",
    );
  }

  /** Remembers an id as deleted, here and in the database, without holding its message. */
  rememberDeleted(id: string): void {
    this.deleted.add(id);
    void this.stored.readAgain();
    this.persistence.write(
      "db_delete_single_message",
      { id },
      "failed to persist message deletion:",
      "error",
    );
  }

  /** Tells the views that held messages changed in place. */
  notifyChanged(): void {
    this.changed();
  }

  // --- queries -------------------------------------------------------------------------------

  get size(): number {
    return this.held.size;
  }

  /** Messages between a and b in id order; the same copy is answered until the next change. */
  getConversation(a: string, b: string): readonly HeldMessage[] {
    return this.held.conversation(a, b);
  }

  getGroupConversation(groupId: string): readonly HeldMessage[] {
    return this.held.groupConversation(groupId);
  }

  /**
   * Own messages to the peer that are still waiting to go out, in id order. File-offer records
   * are not among them (the offer itself travels as a "file-offer"), nor is a message whose row
   * is still being written: it goes out once stored (nothing shows as sent that a crash would
   * lose).
   */
  getQueuedMessages(localPeerId: string, peerId: string): HeldMessage[] {
    return this.held
      .peekConversation(localPeerId, peerId)
      .filter(
        (message) =>
          message.senderPeerId === localPeerId &&
          message.recipientPeerId === peerId &&
          message.messageType !== "file-offer" &&
          this.delivery.isWaiting(message.id) &&
          !this.persistence.isStoring(message.id),
      );
  }

  /** Ids of every held message from the peer to the local user, file offers excepted. */
  getReadReceiptIds(peerId: string, localPeerId: string): string[] {
    return this.held
      .peekConversation(peerId, localPeerId)
      .filter(
        (message) =>
          message.senderPeerId === peerId &&
          message.recipientPeerId === localPeerId &&
          message.messageType !== "file-offer",
      )
      .map((message) => message.id);
  }

  /** Ids of a group's messages from others, file offers excepted, grouped by sender. */
  getGroupReadReceiptIds(groupId: string, localPeerId: string): Map<string, string[]> {
    const bySender = new Map<string, string[]>();
    for (const message of this.held.peekGroupConversation(groupId)) {
      if (message.senderPeerId === localPeerId || message.messageType === "file-offer") continue;
      const ids = bySender.get(message.senderPeerId) ?? [];
      ids.push(message.id);
      bySender.set(message.senderPeerId, ids);
    }
    return bySender;
  }

  /** Ids of the pair conversation, then of each shared group not already listed. */
  getKnownIds(localPeerId: string, peerId: string, groupIds: readonly string[]): string[] {
    return this.held.shared(localPeerId, peerId, groupIds).map((m) => m.id);
  }

  /** Messages of the pair conversation and the shared groups whose id is not in `knownIds`. */
  getMissingMessages(
    localPeerId: string,
    peerId: string,
    knownIds: readonly string[],
    groupIds: readonly string[],
  ): HeldMessage[] {
    const known = new Set(knownIds);
    return this.held
      .shared(localPeerId, peerId, groupIds)
      .filter((message) => !known.has(message.id));
  }

  /** The other peer of every pair conversation the local user takes part in, stored or held. */
  listConversationPartners(localPeerId: string): string[] {
    const partners = new Set(this.stored.summaries.partnersOf(localPeerId));
    for (const peerId of this.held.partnersOf(localPeerId)) partners.add(peerId);
    return [...partners];
  }

  /** One summary per conversation (newest message, count), newest conversation first. */
  conversationSummaries(): ConversationSummary[] {
    return this.stored.summaries.list();
  }

  // --- reading conversations from the database ----------------------------------------------

  /** True when every stored message between a and b is held. */
  isConversationLoaded(a: string, b: string): boolean {
    return this.stored.isPairLoaded(a, b);
  }

  /**
   * Reads the stored messages between a and b that are not held yet, newest page first; the
   * views are told after each page. Resolves once all are held (a failing read is logged).
   */
  loadConversation(a: string, b: string): Promise<void> {
    return this.stored.loadPair(a, b);
  }

  /** `loadConversation` for a group's messages. */
  loadGroupConversation(groupId: string): Promise<void> {
    return this.stored.loadGroup(groupId);
  }

  /** True when the pair conversation and each group's are wholly held (see `getKnownIds`). */
  isSharedLoaded(localPeerId: string, peerId: string, groupIds: readonly string[]): boolean {
    return (
      this.isConversationLoaded(localPeerId, peerId) &&
      groupIds.every((groupId) => this.stored.isGroupLoaded(groupId))
    );
  }

  /** Loads the pair conversation and each group's (what `getKnownIds` walks). */
  async loadShared(
    localPeerId: string,
    peerId: string,
    groupIds: readonly string[],
  ): Promise<void> {
    await Promise.all([
      this.loadConversation(localPeerId, peerId),
      ...groupIds.map((groupId) => this.loadGroupConversation(groupId)),
    ]);
  }

  /**
   * Holds the stored messages of these ids that are neither held nor deleted (ids stored nowhere
   * are left out), so that `getMessage` finds them. A failing read is logged.
   */
  async holdStored(ids: readonly string[]): Promise<void> {
    await this.stored.holdByIds(ids.filter((id) => !this.held.has(id) && !this.deleted.has(id)));
  }

  // --- loading -------------------------------------------------------------------------------

  /**
   * Start-up load: prune and read the deleted ids, then one summary per stored conversation and
   * the stored messages that still have work to do here (own ones not sent yet, and every one
   * that expires), neither persisted nor indexed again; then the reactions; finally the expiry
   * sweep starts. Each step goes on whatever the previous one gave. Conversations' rows are read
   * when they are used (`loadConversation`).
   */
  async loadMessages(): Promise<void> {
    await this.deleted.load();
    try {
      const summaries = await this.stored.readSummaries();
      const { public_key: localPeerId } = await this.invoke<{ public_key: string }>(
        "get_identity_info",
      );
      const rows = await this.invoke<ChatMessageRow[]>("db_get_pending_messages", {
        senderPeerId: localPeerId,
      });
      this.takeStoredRows(rows);
      const stored = summaries.reduce((sum, summary) => sum + summary.messageCount, 0);
      log.db.info(`summaries of ${summaries.length} conversations (${stored} stored messages)`);
      log.db.info(`loaded ${rows.length} messages from SQLite`);
    } catch (error) {
      log.db.warn("failed to load messages from SQLite:", errorText(error));
    }
    try {
      await this.options.reactions.loadReactions();
    } catch (error) {
      log.db.warn("failed to load reactions", errorText(error));
    }
    this.expiry.start();
  }

  /** Takes the rows stored after the newest held id (e.g. merged by a database-level sync). */
  async loadNewMessages(): Promise<void> {
    const all = this.held.all();
    const heldId = all[all.length - 1]?.id ?? "";
    const storedId = this.stored.summaries.newestId();
    const lastId = heldId > storedId ? heldId : storedId;
    try {
      const rows = await this.invoke<ChatMessageRow[]>("db_get_messages_since", { lastId });
      let added = 0;
      for (const row of rows) {
        if (this.held.has(row.id) || this.deleted.has(row.id)) continue;
        const message = this.adoptRow(row);
        this.held.insert(message);
        this.stored.summaries.noteAdded(message);
        added += 1;
      }
      if (added > 0) this.changed();
      if (rows.length > 0)
        log.db.info(`incrementally loaded ${rows.length} new messages from SQLite`);
    } catch (error) {
      log.db.warn("failed to load new messages from SQLite:", errorText(error));
    }
  }

  // --- decrypted bodies, search, unread, timers --------------------------------------------

  getDecryptedBody(message: ChatMessage): string | undefined {
    return this.decrypted.get(message);
  }

  /** Keeps an opened body and indexes it for search under the message's id. */
  cacheDecryptedBody(message: ChatMessage, plaintext: string): void {
    this.decrypted.set(message, plaintext);
    this.persistence.indexForSearch(message, plaintext);
  }

  /** Full-text search; an empty query (after trimming) finds nothing without asking. */
  async searchMessages(query: string, limit: number): Promise<SearchResult[]> {
    if (query.trim() === "") return [];
    return this.invoke<SearchResult[]>("db_search_messages", { query, limit });
  }

  setDisplayName(peerId: string, name: string): void {
    this.names.set(peerId, name);
  }

  getDisplayName(peerId: string): string | undefined {
    return this.names.get(peerId);
  }

  displayNameOrUnknown(peerId: string): string {
    return this.names.nameOrUnknown(peerId);
  }

  // --- expiry --------------------------------------------------------------------------------

  /** Deletes every held message whose expiry time has come; answers how many. */
  sweepExpired(): number {
    const now = this.now();
    const expired = this.held
      .all()
      .filter((message) => message.expiresAt !== undefined && message.expiresAt > 0)
      .filter((message) => (message.expiresAt ?? 0) <= now)
      .map((message) => message.id);
    for (const id of expired) this.deleteMessage(id);
    return expired.length;
  }

  /** Calls the listeners of the messages and the unread counters now for changes still waiting. */
  flushChanges(): void {
    this.changes.flush();
    this.unread.changes.flush();
  }

  /** Resolves once every database write started so far has finished. */
  settled(): Promise<void> {
    return this.persistence.settled();
  }

  // --- inside --------------------------------------------------------------------------------

  /** Holds the stored rows that are neither held nor deleted, and tells the views. */
  private takeStoredRows(rows: readonly ChatMessageRow[]): void {
    const fresh = rows.filter((row) => !this.held.has(row.id) && !this.deleted.has(row.id));
    if (fresh.length === 0) return;
    this.held.insertAll(fresh.map((row) => this.adoptRow(row)));
    this.changed();
  }

  /** A stored row as a message, its stored delivery state adopted; the caller holds it. */
  private adoptRow(row: ChatMessageRow): HeldMessage {
    const message = messageFromRow(row);
    this.delivery.adoptStored(message.id, row.deliveryStatus);
    return message;
  }

  private newestSenderName(peerId: string): string | undefined {
    const all = this.held.all();
    for (let i = all.length - 1; i >= 0; i -= 1) {
      const message = all[i];
      if (message?.senderPeerId === peerId && message.senderName !== "") return message.senderName;
    }
    return this.stored.summaries.newestSenderName(peerId);
  }

  private changed(): void {
    this.held.invalidate();
    this.changes.notify();
  }
}

function isBetween(message: ChatMessage, a: string, b: string): boolean {
  return (
    (message.senderPeerId === a && message.recipientPeerId === b) ||
    (message.senderPeerId === b && message.recipientPeerId === a)
  );
}
