import { MAX_ENCRYPTED_BODY, MAX_MESSAGE_BODY } from "./limits";
import type { ChatMessage } from "./peerMessages";
import { isFiniteNumber, isNonEmpty, isRecord } from "./valueChecks";

/** Longest body a receiver accepts: plaintext is bound to 5000 characters, ciphertext to its hex. */
export function maxBodyLength(encrypted: boolean): number {
  return encrypted ? MAX_ENCRYPTED_BODY : MAX_MESSAGE_BODY;
}

/**
 * The check a received `ChatMessage` passes before anything holds it: identifiers and sender
 * present, a text sender name, a body within its bound and a numeric timestamp. Answers the record
 * in its typed form (optional members of the wrong type left out, `deliveryStatus` dropped), or
 * undefined when the record fails.
 */
export function checkChatMessage(value: unknown): ChatMessage | undefined {
  if (!isRecord(value)) return undefined;
  const { id, senderPeerId, senderName, recipientPeerId, body, timestamp } = value;
  const encrypted = value.encrypted === true;
  if (!isNonEmpty(id) || !isNonEmpty(senderPeerId) || !isNonEmpty(recipientPeerId))
    return undefined;
  if (typeof senderName !== "string" || typeof body !== "string") return undefined;
  if (body.length > maxBodyLength(encrypted) || !isFiniteNumber(timestamp)) return undefined;
  const message: ChatMessage = {
    id,
    senderPeerId,
    senderName,
    recipientPeerId,
    body,
    timestamp,
    encrypted,
    messageType: value.messageType === "file-offer" ? "file-offer" : "text",
  };
  if (typeof value.replyTo === "string") message.replyTo = value.replyTo;
  if (isFiniteNumber(value.expiresAt)) message.expiresAt = value.expiresAt;
  if (typeof value.edited === "boolean") message.edited = value.edited;
  if (isFiniteNumber(value.editedAt)) message.editedAt = value.editedAt;
  return message;
}
