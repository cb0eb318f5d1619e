/**
 * The peer messages a receiver accepts, in the form the checks of the dispatcher hand them to
 * their owners: every member has the type written here (optional members that arrived with a
 * wrong type are left out), and `type` and `v` are not repeated.
 */

import type { ChatMessage } from "../stores/chatMessageRecord";
import type { GroupRecord } from "../stores/groupStore";

export type { ChatMessage, GroupRecord };

/** How a key signature was made: 1 over the bare key (older peers), 2 under its context. */
export type SignatureVersion = 1 | 2;

export interface DirEntry {
  name: string;
  size: number;
}

/** Every routed type with its checked members. */
export interface PeerMessageMap {
  chat: { message: ChatMessage };
  "message-delivered": { messageIds: string[] };
  "message-read": { messageIds: string[] };
  /**
   * `knownIds` are the asker's ids within [`fromId`, `toId`) (either bound may be absent: open);
   * a conversation longer than one list is asked for in several such windows.
   */
  "sync-request": { conversationWith: string; knownIds: string[]; fromId?: string; toId?: string };
  /** Only the entries that passed the chat message check. */
  "sync-response": { messages: ChatMessage[] };
  /**
   * `versions`: site ID → position in that device's feed up to which the asker holds it; the
   * answering device takes its own entry, else `sinceVersion`.
   */
  "cr-sync-request": { siteId: string; sinceVersion: number; versions?: Record<string, number> };
  /**
   * Change objects are checked by their owner. `dbVersion`: the position in the sender's feed
   * up to which every change has now been sent (0: none claimed); `siteId`: the sender's site.
   */
  "cr-sync-response": { changes: unknown[]; dbVersion: unknown; siteId?: string };
  /** No members; any that come are ignored. */
  "cr-sync-push": Record<string, unknown>;
  /** `sigv` 2: signed under the key-exchange context; absent: the older bare-key form. */
  "key-exchange": {
    x25519PublicKey: string;
    signature: string;
    sigv?: SignatureVersion;
    appVersion?: string;
  };
  "key-rotated": {
    oldPublicKey: string;
    newPublicKey: string;
    signature: string;
    sigv?: SignatureVersion;
  };
  /** The sender's nonce (lower case), alone or with its answer to this side's nonce. */
  "link-proof": { nonce: string; signature?: string };
  /**
   * `sha256`: the SHA-256 of the offered bytes (64 lowercase hex), checked when the file is
   * complete; `fileHash`: the sender's fingerprint, sent back when resuming. Both optional.
   */
  "file-offer": {
    fileId: string;
    fileName: string;
    fileSize: number;
    sha256?: string;
    fileHash?: string;
  };
  "file-accept": { fileId: string };
  "file-chunk": { fileId: string; chunkIndex: number; totalChunks: number; data: string };
  "dir-offer": { dirId: string; dirName: string; files: DirEntry[] };
  "file-request": { dirId: string; fileName: string };
  "resume-transfer": {
    fileId: string;
    fileName: string;
    fileSize: number;
    fileHash: string;
    receivedChunks: number;
    totalChunks: number;
  };
  "resume-accept": { fileId: string; startChunk: number };
  "resume-reject": { fileId: string; reason: "file-modified" | "no-state" | "unknown" };
  typing: { isTyping: boolean };
  /** The key fields are passed on as received; the owner checks the key it obtains from them. */
  "group-invite": { group: GroupRecord; encryptedGroupKey?: string; groupKey?: string };
  "group-member-removed": { groupId: string; removedPeerId: string };
  "message-reaction": { messageId: string; emoji: string; action: "add" | "remove" };
  "message-edit": { messageId: string; newBody: string; encrypted: boolean };
  /** Only the ids the replay filter has not seen within five minutes. */
  "message-deleted": { messageIds: string[] };
  "set-disappearing-timer": { duration: number };
  "group-leave": { groupId: string };
  /** Only the entries that are valid relay addresses. */
  "known-servers": { urls: string[] };
  "contact-request": { displayName: string };
  /** `accepted` is left out when it was not a boolean. */
  "contact-response": { accepted?: boolean; displayName: string };
  /** `status` is left out when it was neither "online" nor "away"; `isBot` is kept as received. */
  presence: { status?: "online" | "away"; isBot?: unknown };
}

export type RoutedType = keyof PeerMessageMap;

/** The call messages go to the call controller as received, without field checks here. */
export const CALL_TYPES = ["call-offer", "call-answer", "call-end", "screen-share"] as const;
export const VOICE_TYPES = ["voice-sdp", "voice-ice"] as const;

export type CallMessageType = (typeof CALL_TYPES)[number] | (typeof VOICE_TYPES)[number];

/** A call message as received: its type plus whatever members it carried. */
export interface CallMessage {
  type: CallMessageType;
  [member: string]: unknown;
}
