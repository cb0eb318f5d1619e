/** A conversation message as the store holds it and "chat" and "sync-response" carry it. */
export interface ChatMessage {
  id: string;
  senderPeerId: string;
  senderName: string;
  /** A peer ID, or a group ID for a group message. */
  recipientPeerId: string;
  /** Plaintext, or the hex of the sealed text when `encrypted` is true. */
  body: string;
  /** Author's clock at creation, milliseconds since 1970. */
  timestamp: number;
  encrypted: boolean;
  messageType: "text" | "file-offer";
  replyTo?: string;
  expiresAt?: number;
  edited?: boolean;
  editedAt?: number;
}

/** Delivery states as the database stores them; the stored value only rises. */
export const DeliveryStatus = { queued: 0, sent: 1, delivered: 2, read: 3 } as const;
export type DeliveryStatus = (typeof DeliveryStatus)[keyof typeof DeliveryStatus];

/** A message as the store holds it: the carried record plus the status it was loaded with. */
export interface HeldMessage extends ChatMessage {
  deliveryStatus?: number;
}

/** The members every stored form of a message shares with the carried record. */
type StoredMessageCore = Pick<
  ChatMessage,
  "id" | "senderPeerId" | "senderName" | "recipientPeerId" | "body" | "timestamp" | "encrypted"
>;

/** One stored message as the listing commands answer it. */
export interface ChatMessageRow extends StoredMessageCore {
  messageType: string;
  replyTo: string;
  edited: boolean;
  editedAt: number;
  deliveryStatus: number;
  expiresAt: number;
}

/** The record `db_add_message` takes. */
export interface ChatMessagePayload extends StoredMessageCore {
  messageType: string;
  replyTo?: string;
  expiresAt?: number;
}

/**
 * A stored row as a held message. The database's empty `replyTo`, zero `expiresAt` and unset edit
 * mark mean "none" and are left out.
 */
export function messageFromRow(row: ChatMessageRow): HeldMessage {
  const message: HeldMessage = {
    id: row.id,
    senderPeerId: row.senderPeerId,
    senderName: row.senderName,
    recipientPeerId: row.recipientPeerId,
    body: row.body,
    timestamp: row.timestamp,
    encrypted: row.encrypted,
    messageType: row.messageType === "file-offer" ? "file-offer" : "text",
    deliveryStatus: row.deliveryStatus,
  };
  if (row.replyTo !== "") message.replyTo = row.replyTo;
  if (row.expiresAt > 0) message.expiresAt = row.expiresAt;
  if (row.edited) {
    message.edited = true;
    message.editedAt = row.editedAt;
  }
  return message;
}

/**
 * The database form of a message. Times go in as whole milliseconds: the column is an integer,
 * and a peer's fractional timestamp must not make every persistence attempt fail.
 */
export function payloadFromMessage(message: ChatMessage): ChatMessagePayload {
  const payload: ChatMessagePayload = {
    id: message.id,
    senderPeerId: message.senderPeerId,
    senderName: message.senderName,
    recipientPeerId: message.recipientPeerId,
    body: message.body,
    timestamp: Math.trunc(message.timestamp),
    encrypted: message.encrypted,
    messageType: message.messageType,
  };
  if (message.replyTo !== undefined) payload.replyTo = message.replyTo;
  if (message.expiresAt !== undefined) payload.expiresAt = Math.trunc(message.expiresAt);
  return payload;
}

/** The conversation key of two peers: both IDs in text order joined by ":". */
export function pairKey(a: string, b: string): string {
  return a < b ? `${a}:${b}` : `${b}:${a}`;
}

export function groupKey(groupId: string): string {
  return `group:${groupId}`;
}
