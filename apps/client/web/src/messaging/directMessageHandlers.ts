import { errorText } from "../base/errorText";
import type { GroupStore } from "../stores/groupStore";
import { log, peerForLog } from "../base/logger";
import type { MessageStore } from "../stores/messageStore";
import type { ReactionStore } from "../stores/reactionStore";
import type { DeliveryReceipts } from "./deliveryReceipts";
import type { DesktopNotifier } from "./desktopNotifier";
import type { MessageBodies } from "./messageBodies";
import type { PeerMessageHandlers } from "../protocol/handlerRegistry";
import type { MessagingContext } from "../protocol/messagingContext";
import type { NotificationSound } from "./notificationSound";
import type { ChatMessage } from "../protocol/peerMessages";
import type { PresenceTracker } from "./presenceTracker";
import type { TypingTracker } from "./typingTracker";

export interface DirectHandlerDeps {
  messages: MessageStore;
  reactions: ReactionStore;
  groups: GroupStore;
  typing: TypingTracker;
  presence: PresenceTracker;
  notifier: DesktopNotifier;
  sound: NotificationSound;
  receipts: DeliveryReceipts;
  bodies: MessageBodies;
  hasFocus(): boolean;
}

/**
 * Registers the owners of the received conversation messages, direct and group alike: "chat",
 * the receipts, reactions, edits, deletes, typing, presence and the disappearing timer. The
 * dispatcher has checked fields, rate and replays before any of them runs.
 */
export function registerDirectMessageHandlers(
  handlers: PeerMessageHandlers,
  deps: DirectHandlerDeps,
): void {
  const { messages, reactions } = deps;

  handlers.register("chat", (context, peerId, { message }) => {
    receiveChat(deps, context, peerId, message);
  });

  handlers.register("message-delivered", (_context, peerId, { messageIds }) => {
    withStored(messages, messageIds, () => {
      messages.markDelivered(receiptIds(deps, peerId, messageIds));
    });
  });

  handlers.register("message-read", (_context, peerId, { messageIds }) => {
    withStored(messages, messageIds, () => {
      messages.markRead(receiptIds(deps, peerId, messageIds));
    });
  });

  handlers.register("message-reaction", (_context, peerId, { messageId, emoji, action }) => {
    if (action === "remove") reactions.removeReaction(messageId, emoji, peerId);
    else reactions.addReaction(messageId, emoji, peerId);
  });

  handlers.register("message-edit", (_context, peerId, { messageId, newBody, encrypted }) => {
    withStored(messages, [messageId], () => {
      const held = messages.getMessage(messageId);
      if (!held) return;
      if (held.senderPeerId !== peerId) {
        log.webrtc.warn(
          `rejected message-edit from ${peerForLog(peerId)} — not the original sender`,
        );
        return;
      }
      messages.editMessage(messageId, newBody, encrypted);
      // The new sealed text is opened now, so the search index follows the edit.
      const edited = messages.getMessage(messageId);
      if (edited?.encrypted === true) void deps.bodies.open(edited);
    });
  });

  handlers.register("message-deleted", (_context, peerId, { messageIds }) => {
    withStored(messages, messageIds, () => {
      for (const id of messageIds) {
        const held = messages.getMessage(id);
        if (!held) continue;
        if (held.senderPeerId !== peerId) {
          log.webrtc.warn(
            `rejected message-deleted from ${peerForLog(peerId)} — not the original sender`,
          );
          continue;
        }
        messages.deleteMessage(id);
      }
    });
  });

  handlers.register("typing", (_context, peerId, { isTyping }) => {
    deps.typing.handle(peerId, isTyping);
  });

  handlers.register("presence", (_context, peerId, { status, isBot }) => {
    deps.presence.receive(peerId, status, isBot);
  });

  handlers.register("set-disappearing-timer", (_context, peerId, { duration }) => {
    messages.disappearingTimers.set(peerId, duration);
    log.webrtc.info(`peer ${peerId.slice(0, 8)} set disappearing timer to ${duration}ms`);
  });
}

/**
 * Runs `apply` once every stored message among `ids` is held: at once when none is missing, else
 * after reading the missing ones (a message of a conversation not opened since start is in the
 * database only), so that the checks below see the stored sender and recipient.
 */
function withStored(
  messages: DirectHandlerDeps["messages"],
  ids: readonly string[],
  apply: () => void,
): void {
  const missing = ids.filter((id) => !messages.getMessage(id) && !messages.isDeleted(id));
  if (missing.length === 0) {
    apply();
    return;
  }
  void messages.holdStored(missing).then(apply);
}

/**
 * The ids of a receipt that the sending peer may acknowledge: every id of a held message that was
 * sent to that peer (or to a group it belongs to), and every id not held here (recorded, so that a
 * receipt arriving before its message still counts). A peer cannot mark messages sent to someone
 * else as delivered or read.
 */
function receiptIds(deps: DirectHandlerDeps, peerId: string, ids: readonly string[]): string[] {
  return ids.filter((id) => {
    const held = deps.messages.getMessage(id);
    if (!held) return true;
    if (held.recipientPeerId === peerId) return true;
    return deps.groups.getGroup(held.recipientPeerId)?.members.includes(peerId) === true;
  });
}

function receiveChat(
  deps: DirectHandlerDeps,
  context: MessagingContext,
  peerId: string,
  message: ChatMessage,
): void {
  const { messages } = deps;
  if (message.senderName !== "") messages.setDisplayName(message.senderPeerId, message.senderName);
  if (!messages.addMessage(message)) return;
  const isGroup = deps.groups.isGroup(message.recipientPeerId);
  messages.unread.increment(isGroup ? message.recipientPeerId : message.senderPeerId);
  void announce(deps, message);
  void acknowledgeWhenStored(deps, context, peerId, message.id);
}

/**
 * The delivery receipt goes out once the message's row is committed here, so the sender never
 * learns "delivered" for a message a crash could still lose; none when storing failed or the link
 * closed meanwhile.
 */
async function acknowledgeWhenStored(
  deps: DirectHandlerDeps,
  context: MessagingContext,
  peerId: string,
  messageId: string,
): Promise<void> {
  if (!(await deps.messages.whenStored(messageId))) return;
  if (context.connMgr.get(peerId)?.isOpen() === true) {
    deps.receipts.add(context.connMgr, peerId, messageId);
  }
}

/**
 * The notification and sound of a new message. A sealed body is opened here whether or not a
 * notification shows: opening it is what puts it in the search index.
 */
async function announce(deps: DirectHandlerDeps, message: ChatMessage): Promise<void> {
  const opened = await deps.bodies.open(message);
  if (deps.notifier.wantsMessageNotification()) {
    const text = opened.opened ? opened.body : "New encrypted message";
    try {
      await deps.notifier.notifyMessage(message.senderName, text);
    } catch (error) {
      log.app.warn("failed to send notification", errorText(error));
    }
  }
  deps.sound.play(deps.hasFocus());
}
