import { useSyncExternalStore } from "react";
import type { IdentityInfo } from "../native/identityCommands";
import type { KeyWarning } from "../protocol/messagingContext";
import type { NetworkTopology, RelayPeer } from "../relay/relayMessages";
import { ChangeNotifier } from "../stores/observableStore";
import type { LinkProofState } from "./linkProof";

export interface KeyRotationNotice {
  oldPeerId: string;
  newPeerId: string;
  timestamp: number;
}

/** What the user interface sees of the running peer network; each change is a new snapshot. */
export interface NetworkSnapshot {
  /** The relay socket is open. */
  connected: boolean;
  /** The relay client's current attempt number, 0 when connected. */
  reconnectAttempt: number;
  /** A node switch is in progress. */
  hopping: boolean;
  /** The relay's current peer list. */
  peers: readonly RelayPeer[];
  identity: IdentityInfo | null;
  connectedPeerIds: ReadonlySet<string>;
  reconnectingPeerIds: ReadonlySet<string>;
  /** Proof state of each open link whose proof has started. */
  linkProofs: ReadonlyMap<string, LinkProofState>;
  typingPeerIds: ReadonlySet<string>;
  /** Rises whenever a peer key is verified or keys are loaded. */
  peerKeyVersion: number;
  keyWarnings: ReadonlyMap<string, KeyWarning>;
  keyRotations: readonly KeyRotationNotice[];
  /** App versions announced in the peers' key exchanges. */
  peerVersions: ReadonlyMap<string, string>;
  topology: NetworkTopology | null;
  /** Node of the open relay connection. */
  connectedServerUrl: string | null;
}

export const INITIAL_NETWORK_SNAPSHOT: NetworkSnapshot = {
  connected: false,
  reconnectAttempt: 0,
  hopping: false,
  peers: [],
  identity: null,
  connectedPeerIds: new Set(),
  reconnectingPeerIds: new Set(),
  linkProofs: new Map(),
  typingPeerIds: new Set(),
  peerKeyVersion: 0,
  keyWarnings: new Map(),
  keyRotations: [],
  peerVersions: new Map(),
  topology: null,
  connectedServerUrl: null,
};

/** The network session's observable state: an immutable snapshot and its change notifier. */
export class NetworkState {
  readonly changes = new ChangeNotifier();
  private current: NetworkSnapshot = INITIAL_NETWORK_SNAPSHOT;

  readonly snapshot = (): NetworkSnapshot => this.current;

  /** Replaces the named members and notifies. */
  update(patch: Partial<NetworkSnapshot>): void {
    this.current = { ...this.current, ...patch };
    this.changes.notify();
  }

  setPeerVersion(peerId: string, version: string): void {
    this.update({ peerVersions: new Map(this.current.peerVersions).set(peerId, version) });
  }

  forgetPeerVersion(peerId: string): void {
    if (!this.current.peerVersions.has(peerId)) return;
    const versions = new Map(this.current.peerVersions);
    versions.delete(peerId);
    this.update({ peerVersions: versions });
  }
}

/** The current snapshot inside a React view; the view redraws on every change. */
export function useNetworkSnapshot(state: NetworkState): NetworkSnapshot {
  return useSyncExternalStore(state.changes.subscribe, state.snapshot);
}
