import type { RelayPeer } from "../../relay/relayMessages";

/** "+ new group" is offered only while the connected node lists more than one peer. */
export function offersNewGroup(peers: readonly RelayPeer[]): boolean {
  return peers.length > 1;
}

/** The peers the form offers: the node's peer list without the local user. */
export function groupCandidates(peers: readonly RelayPeer[], localPeerId: string): RelayPeer[] {
  return peers.filter((peer) => peer.peerId !== localPeerId);
}

/**
 * What "create" sends: the trimmed name and the chosen peers, in the list's order; null (nothing
 * happens) for a blank name or no chosen peer.
 */
export function groupToCreate(
  name: string,
  chosen: ReadonlySet<string>,
  candidates: readonly RelayPeer[],
): { name: string; peerIds: string[] } | null {
  const trimmed = name.trim();
  const peerIds = candidates.map((peer) => peer.peerId).filter((id) => chosen.has(id));
  return trimmed === "" || peerIds.length === 0 ? null : { name: trimmed, peerIds };
}
