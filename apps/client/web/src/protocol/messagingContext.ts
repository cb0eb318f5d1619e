import type { ConnectionManager } from "../peers/ConnectionManager";
import type { IdentityInfo } from "../native/identityCommands";
import type { RelayPeer } from "../relay/relayMessages";
import type { KnownGroup } from "./catalogue";
import type { CallMessage } from "./peerMessages";

/** The record a key change leaves until the user acknowledges it. */
export interface KeyWarning {
  oldKey: string;
  newKey: string;
}

/** Change-sync state of one peer (another device of the same identity). */
export interface CrSyncState {
  siteId: string;
  lastSeenVersion: number;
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
  connMgr: ConnectionManager;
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
