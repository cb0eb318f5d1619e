import type { IdentityInfo } from "../native/identityCommands";
import type { NetworkState } from "../peers/networkState";
import type { RelayPeer } from "../relay/relayMessages";
import type { CrSyncState, PeerLinks, Ref } from "../protocol/messagingContext";
import { wire, type OutgoingPeerMessage } from "../protocol/wire";
import type { TransferLink } from "../transfer/transferHost";
import type { CallLink } from "../calls/linkMedia";
import type { IceServerList } from "../peers/iceServers";

/**
 * What direct messaging, key trust and history sync use of the running network session (the `NetworkSession`
 * answers it as it is): its links, the loaded identity, the verified X25519 keys, the contact
 * requests sent in this run, its observable state, the relay's peer list, and each link with its
 * proof.
 */
export interface MessagingHost {
  readonly connMgr: PeerLinks;
  readonly identityRef: Ref<IdentityInfo | null>;
  readonly peerX25519Ref: Ref<Map<string, string>>;
  readonly contactRequestsSent: Set<string>;
  readonly state: NetworkState;
  /** Site ID → how far that own device's changes arrived complete (history sync). */
  readonly crSyncMap: Map<string, CrSyncState>;
  /** This database's site ID; null without the change-tracking extension or before it is read. */
  readonly localSiteId: string | null;
  peers(): readonly RelayPeer[];
  /** The ICE servers the relay announced. */
  readonly iceServers: IceServerList;
  /** The peer's current link, for senders that wait for room on it and for calls. */
  peerLink(peerId: string): (TransferLink & CallLink) | undefined;
  /** Whether the peer's open link proved, under the peer's identity key, that it ends there. */
  isLinkProven(peerId: string): boolean;
  /** The same, once the link's proof has settled. */
  linkProofSettled(peerId: string): Promise<boolean>;
}

/** Whether the peer's link is open right now. */
export function linkOpen(host: Pick<MessagingHost, "connMgr">, peerId: string): boolean {
  return host.connMgr.get(peerId)?.isOpen() === true;
}

/** Sends a peer message on the peer's open link (serialised with `wire`); false when none. */
export function sendToPeer(
  host: Pick<MessagingHost, "connMgr">,
  peerId: string,
  message: OutgoingPeerMessage,
): boolean {
  return host.connMgr.sendTo(peerId, wire(message));
}

/** The loaded identity's peer ID and display name, or null without an identity. */
export function localIdentity(
  host: Pick<MessagingHost, "identityRef">,
): { peerId: string; displayName: string } | null {
  const identity = host.identityRef.current;
  if (!identity || identity.public_key === "") return null;
  return { peerId: identity.public_key, displayName: identity.display_name ?? "" };
}
