import { errorText } from "../base/errorText";
import { log, peerForLog } from "../base/logger";
import type { MessageStore } from "../stores/messageStore";
import { incrementMetric } from "../base/metrics";
import type { ReactionStore } from "../stores/reactionStore";
import { MAX_ID_LIST } from "../protocol/limits";
import { linkOpen, localIdentity, sendToPeer, type MessagingHost } from "./messagingHost";
import type { MessageBodies } from "./messageBodies";
import type { ReadAcknowledgements } from "./readAcknowledgements";
import { checkBodyLength } from "./peerEncryption";
import type { ChatMessage } from "../protocol/peerMessages";
import type { OutgoingPeerMessage } from "../protocol/wire";

export interface DirectMessagingDeps {
  host: MessagingHost;
  messages: MessageStore;
  reactions: ReactionStore;
  bodies: MessageBodies;
  /** The read receipts each peer has already been sent on its current link. */
  readAcks: ReadAcknowledgements;
}

/**
 * The sending side of a one-to-one conversation: messages (sealed for the peer when its key is
 * known, queued while its link is closed), retries, reactions, edits, deletes, read receipts and
 * typing. Everything needs an unlocked identity and goes out only on the peer's open link.
 */
export class DirectMessaging {
  constructor(private readonly deps: DirectMessagingDeps) {}

  /**
   * Sends a text (at most 5000 characters, else `MessageTooLongError`): sealed, stored, held, and
   * once its row is committed sent on the open link; resolves when it went out or stays queued.
   */
  async sendChatMessage(peerId: string, text: string, replyTo?: string): Promise<void> {
    checkBodyLength(text);
    const me = localIdentity(this.deps.host);
    if (!me) return;
    const { messages } = this.deps;
    const draft = messages.createMessage({
      senderPeerId: me.peerId,
      senderName: me.displayName,
      recipientPeerId: peerId,
      body: text,
      ...(replyTo !== undefined ? { replyTo } : {}),
    });
    const message = await this.sealAndStore(draft, text);
    if (!message) return;
    incrementMetric("messages.sent");
    if (!messages.delivery.isWaiting(message.id)) return;
    let wentOut = false;
    if (linkOpen(this.deps.host, peerId)) {
      wentOut = this.sendChat(peerId, message, "failed to send DM");
    } else {
      log.webrtc.warn(`cannot send message to ${peerForLog(peerId)} — no open connection`);
    }
    if (!wentOut && peerId === me.peerId) this.deps.messages.markSent(message.id);
  }

  /**
   * The draft sealed (when the peer's key is known), stored and held; undefined when it cannot go
   * out. Sealing and storing take one call; when that call fails (nothing of it was written), the
   * message takes the two steps on their own: a sealing failure drops it (logged), and a message
   * whose storing fails stays held marked failed, for the retry to store first. Either way it is
   * answered only once its row is committed, so nothing shows as sent that a crash would lose.
   */
  private async sealAndStore(draft: ChatMessage, text: string): Promise<ChatMessage | undefined> {
    try {
      const stored = await this.deps.bodies.sealAndStore(draft, text);
      if (stored) return stored;
    } catch (error) {
      log.db.warn("sealing and storing in one call failed, one step at a time:", errorText(error));
    }
    let sealed;
    try {
      sealed = await this.seal(draft.recipientPeerId, text);
    } catch (error) {
      log.crypto.error("encryption failed — message not sent:", errorText(error));
      return undefined;
    }
    const message = { ...draft, body: sealed.body, encrypted: sealed.encrypted };
    this.deps.bodies.sealed(message, text);
    const { messages } = this.deps;
    messages.addMessage(message);
    if (!(await messages.whenStored(message.id))) return undefined;
    return message;
  }

  /**
   * Sends the peer's queued messages as they are stored (same id and body), in id order, when its
   * link opens; stops at the first failure.
   */
  flushQueue(peerId: string): void {
    const me = localIdentity(this.deps.host);
    if (!me) return;
    const queued = this.deps.messages.getQueuedMessages(me.peerId, peerId);
    if (queued.length === 0 || !linkOpen(this.deps.host, peerId)) return;
    let sent = 0;
    for (const message of queued) {
      if (!this.sendChat(peerId, message, "failed to flush queued message")) break;
      sent += 1;
    }
    if (sent > 0) log["cr-sync"].info(`flushed ${sent} queued messages to ${peerForLog(peerId)}`);
  }

  /**
   * A message that failed to persist: it is stored first (three attempts again, its failed mark
   * cleared meanwhile), then sent as it is held if the link is open. When storing fails again it
   * stays marked failed and is not sent, so nothing shows as sent that a restart would lose.
   */
  async retryMessage(peerId: string, messageId: string): Promise<void> {
    const message = this.deps.messages.getMessage(messageId);
    if (!message) return;
    if (!(await this.deps.messages.storeAgain(messageId))) return;
    if (linkOpen(this.deps.host, peerId)) {
      this.sendChat(peerId, message, "failed to send encrypted DM");
    }
  }

  /** Toggles the local user's reaction and tells the peer; not queued while the link is closed. */
  sendReaction(peerId: string, messageId: string, emoji: string): void {
    const me = localIdentity(this.deps.host);
    if (!me) return;
    const action = this.deps.reactions.toggleReaction(messageId, emoji, me.peerId);
    this.sendIfOpen(peerId, { type: "message-reaction", messageId, emoji, action });
  }

  /** Edits a message here and, if the link is open, at the peer (sealed as a new message is). */
  async sendEditMessage(peerId: string, messageId: string, newText: string): Promise<void> {
    checkBodyLength(newText);
    if (!localIdentity(this.deps.host)) return;
    let sealed;
    try {
      sealed = await this.seal(peerId, newText);
    } catch (error) {
      log.crypto.error("encryption failed — edit not sent:", errorText(error));
      return;
    }
    this.deps.bodies.editOwn(messageId, sealed, newText);
    this.sendIfOpen(peerId, {
      type: "message-edit",
      messageId,
      newBody: sealed.body,
      encrypted: sealed.encrypted,
    });
  }

  sendDeleteMessage(peerId: string, messageId: string): void {
    if (!localIdentity(this.deps.host)) return;
    this.deps.messages.deleteMessage(messageId);
    this.sendIfOpen(peerId, { type: "message-deleted", messageIds: [messageId] });
  }

  /**
   * Acknowledges every held message of the peer as read that was not acknowledged on this link
   * yet. Receivers take at most 1000 ids per receipt, so a longer list goes out in batches of
   * 1000; an id counts as told once its batch went out.
   */
  sendReadReceipts(peerId: string): void {
    const me = localIdentity(this.deps.host);
    if (!me || !linkOpen(this.deps.host, peerId)) return;
    const { readAcks } = this.deps;
    const ids = readAcks.untold(peerId, this.deps.messages.getReadReceiptIds(peerId, me.peerId));
    for (let start = 0; start < ids.length; start += MAX_ID_LIST) {
      const batch = ids.slice(start, start + MAX_ID_LIST);
      if (!sendToPeer(this.deps.host, peerId, { type: "message-read", messageIds: batch })) return;
      readAcks.record(peerId, batch);
    }
  }

  sendTypingIndicator(peerId: string, isTyping: boolean): void {
    this.sendIfOpen(peerId, { type: "typing", isTyping });
  }

  private seal(peerId: string, text: string) {
    return this.deps.bodies.seal(peerId, text);
  }

  /** Sends one "chat" and marks the message sent; false (logged) when it did not go out. */
  private sendChat(peerId: string, message: ChatMessage, failure: string): boolean {
    try {
      if (!sendToPeer(this.deps.host, peerId, { type: "chat", message })) {
        log.webrtc.warn(failure);
        return false;
      }
    } catch (error) {
      log.webrtc.warn(failure, errorText(error));
      return false;
    }
    this.deps.messages.markSent(message.id);
    return true;
  }

  private sendIfOpen(peerId: string, message: OutgoingPeerMessage): void {
    if (linkOpen(this.deps.host, peerId)) sendToPeer(this.deps.host, peerId, message);
  }
}
