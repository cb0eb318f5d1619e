import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { log } from "../base/logger";
import { ChangeNotifier } from "../base/observableStore";

/** One stored reaction. */
export interface ReactionRow {
  messageId: string;
  emoji: string;
  peerId: string;
}

/**
 * Emoji reactions per message: message id → emoji → the peers who reacted, in insertion order at
 * both levels, with empty levels removed. Each change is mirrored to the database.
 */
export class ReactionStore {
  readonly changes = new ChangeNotifier();
  private readonly byMessage = new Map<string, Map<string, Set<string>>>();

  constructor(private readonly invoke: Invoke) {}

  /** Adds the reaction; false when it is already held. */
  addReaction(messageId: string, emoji: string, peerId: string): boolean {
    if (!this.hold(messageId, emoji, peerId)) return false;
    this.changes.notify();
    this.invoke("db_add_reaction", { messageId, emoji, peerId }).catch((error: unknown) => {
      log.db.warn("failed to persist reaction:", errorText(error));
    });
    return true;
  }

  /** Removes the reaction; false when it is not held. */
  removeReaction(messageId: string, emoji: string, peerId: string): boolean {
    const emojis = this.byMessage.get(messageId);
    const peers = emojis?.get(emoji);
    if (!emojis || !peers?.has(peerId)) return false;
    peers.delete(peerId);
    if (peers.size === 0) emojis.delete(emoji);
    if (emojis.size === 0) this.byMessage.delete(messageId);
    this.changes.notify();
    this.invoke("db_remove_reaction", { messageId, emoji, peerId }).catch((error: unknown) => {
      log.db.warn("failed to persist reaction removal:", errorText(error));
    });
    return true;
  }

  /** Adds the reaction, or removes it when present; answers which it was (the message to send). */
  toggleReaction(messageId: string, emoji: string, peerId: string): "add" | "remove" {
    if (this.hasReaction(messageId, emoji, peerId)) {
      this.removeReaction(messageId, emoji, peerId);
      return "remove";
    }
    this.addReaction(messageId, emoji, peerId);
    return "add";
  }

  hasReaction(messageId: string, emoji: string, peerId: string): boolean {
    return this.byMessage.get(messageId)?.get(emoji)?.has(peerId) === true;
  }

  /** Emoji → peers for the message, or undefined when it has none. */
  getReactions(messageId: string): Map<string, string[]> | undefined {
    const emojis = this.byMessage.get(messageId);
    if (!emojis) return undefined;
    return new Map([...emojis].map(([emoji, peers]) => [emoji, [...peers]]));
  }

  /** Forgets a deleted message's reactions in memory; the database rows stay. */
  forgetMessage(messageId: string): void {
    if (this.byMessage.delete(messageId)) this.changes.notify();
  }

  forgetAll(): void {
    if (this.byMessage.size === 0) return;
    this.byMessage.clear();
    this.changes.notify();
  }

  /** Start-up load of every stored reaction (not written back). */
  async loadReactions(): Promise<void> {
    let rows: ReactionRow[];
    try {
      rows = await this.invoke<ReactionRow[]>("db_get_all_reactions");
    } catch (error) {
      log.db.warn("failed to load reactions", errorText(error));
      return;
    }
    for (const row of rows) this.hold(row.messageId, row.emoji, row.peerId);
    if (rows.length > 0) this.changes.notify();
    log.db.info(`loaded ${rows.length} reactions`);
  }

  private hold(messageId: string, emoji: string, peerId: string): boolean {
    let emojis = this.byMessage.get(messageId);
    if (!emojis) {
      emojis = new Map();
      this.byMessage.set(messageId, emojis);
    }
    let peers = emojis.get(emoji);
    if (!peers) {
      peers = new Set();
      emojis.set(emoji, peers);
    }
    if (peers.has(peerId)) return false;
    peers.add(peerId);
    return true;
  }
}
