import type { ChatMessage } from "../stores/chatMessageRecord";

/** What a send loop uses of the link it is bound to (a `PeerLink` answers it). */
export interface TransferLink {
  isOpen(): boolean;
  send(text: string): void;
  /** Resolves true once at most `mark` bytes are queued, false when the channel goes first. */
  waitForRoom(mark: number): Promise<boolean>;
}

/** What file transfer uses of the running network session and the message store. */
export interface TransferHost {
  /** The peer's current link, if any. */
  link(peerId: string): TransferLink | undefined;
  /** Whether the peer's open link has proven that it ends at that peer. */
  isLinkProven(peerId: string): boolean;
  /** Resolves once the proof of the peer's current link has settled: true when proven. */
  linkVerified(peerId: string): Promise<boolean>;
  localIdentity(): { peerId: string; displayName: string } | null;
  /** The peer's display name for conversation records. */
  peerName(peerId: string): string;
  /** Adds a conversation record announcing a file offer. */
  addOfferRecord(record: ChatMessage): void;
  /** Makes that record: unencrypted, its body {fileId, fileName, fileSize} as JSON text. */
  offerRecord(
    senderPeerId: string,
    senderName: string,
    recipientPeerId: string,
    fileId: string,
    fileName: string,
    fileSize: number,
  ): ChatMessage;
}

/** The text shown when a file would travel on a link that has not proven its peer. */
export function unverifiedLinkText(peerName: string): string {
  return `Files are sent only on a verified link, and the link to ${peerName} is not verified.`;
}
