import type { RelayPeer } from "../../relay/relayMessages";

/** The main pane the main screen shows. */
export type MainPane =
  | { kind: "settings" }
  | { kind: "direct"; peerId: string; peerName: string }
  | { kind: "node"; url: string }
  | { kind: "group"; groupId: string }
  | { kind: "network" };

export interface PaneInputs {
  /** One slot shared by a peer ID and a group ID. */
  selectedId: string | null;
  selectedNodeUrl: string | null;
  settingsOpen: boolean;
  /** The connected relay node's peer list. */
  peers: readonly RelayPeer[];
  isGroup(id: string): boolean;
  /** The name directory's name for a peer, if it has one. */
  knownName(peerId: string): string | undefined;
}

/**
 * The pane for the current selection, first match wins: settings; a peer on the relay's list
 * (named from that list); the selected node; an ID that is no known group (named from the name
 * directory, else by its last 6 characters); a known group; otherwise the network view.
 */
export function choosePane(inputs: PaneInputs): MainPane {
  const { selectedId } = inputs;
  if (inputs.settingsOpen) return { kind: "settings" };
  const onRelay =
    selectedId === null ? undefined : inputs.peers.find((peer) => peer.peerId === selectedId);
  if (onRelay) return { kind: "direct", peerId: onRelay.peerId, peerName: onRelay.displayName };
  if (inputs.selectedNodeUrl !== null) return { kind: "node", url: inputs.selectedNodeUrl };
  if (selectedId !== null && !inputs.isGroup(selectedId)) {
    const peerName = inputs.knownName(selectedId) ?? selectedId.slice(-6);
    return { kind: "direct", peerId: selectedId, peerName };
  }
  if (selectedId !== null) return { kind: "group", groupId: selectedId };
  return { kind: "network" };
}
