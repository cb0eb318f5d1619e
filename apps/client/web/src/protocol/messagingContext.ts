import type { IdentityInfo } from "../native/identityCommands";
import type { RelayPeer } from "../relay/relayMessages";
import type { KnownGroup } from "./catalogue";
import type { CallMessage } from "./peerMessages";

/** The record a key change leaves until the user acknowledges it. */
export interface KeyWarning {
  oldKey: string;
  newKey: string;
}

/**
 * Change-sync state of one other device of the same identity, kept under its site ID: how far
 * (`lastSeenVersion`, a position in that device's own feed) its changes have arrived complete.
 */
export interface CrSyncState {
  siteId: string;
  lastSeenVersion: number;
}

/**
 * The links of the running session as frame handling and the conversation features use them (the
 * session's connection manager answers it): a peer's link, sending on an open one, the open ones.
 */
export interface PeerLinks {
  get(peerId: string): LinkView | undefined;
  /** Sends the text on the peer's open link; false when there is none. */
  sendTo(peerId: string, text: string): boolean;
  getConnectedPeerIds(): ReadonlySet<string>;
}

/** A peer's link as senders see it; flow control where the link has it. */
export interface LinkView {
  isOpen(): boolean;
  /**
   * Resolves true once at most `mark` bytes are queued on the link, false when it goes first.
   * Senders of many frames await it before each one.
   */
  waitForRoom?(mark: number): Promise<boolean>;
}

/** A holder whose value is read at the moment of use. */
export interface Ref<T> {
  current: T;
}

/**
 * What every received frame's handling may use, built afresh for each frame by the network
 * session. The file transfer manager and the typing tracker join it with the features that
 * build them.
 */
export interface MessagingContext {
  connMgr: PeerLinks;
  identityRef: Ref<IdentityInfo | null>;
  /** Peer ID → verified X25519 public key (hex); holds the own key under the own peer ID. */
  peerX25519Ref: Ref<Map<string, string>>;
  crSyncMap: Map<string, CrSyncState>;
  localSiteId: string | null;
  localPeerId: string | null;
  /** The relay node's current peer list. */
  peers: readonly RelayPeer[];
  /** A group of the local group store (none until that store is connected). */
  group(groupId: string): KnownGroup | undefined;
  onKeyVerified(): void;
  onKeyWarning(peerId: string, warning: KeyWarning): void;
  onCallSignal(peerId: string, message: CallMessage): void;
  onPeerVersion(peerId: string, version: string): void;
  onKeyRotated(oldPeerId: string, newPeerId: string): void;
}
