import type { NetworkTopology, RelayPeer, TopologyPeer } from "../../relay/relayMessages";
import type { ContactRecord } from "../../stores/contactStore";

/** A relay node as the sidebar lists it. */
export interface NodeEntry {
  url: string;
  /** Absent for nodes known only from the known-server list. */
  version: string | undefined;
}

/** The address without its "ws://" or "wss://" prefix. */
export function nodeAddress(url: string): string {
  return url.replace(/^wss?:\/\//, "");
}

/**
 * The nodes of the network map plus every known server missing from it (no version), sorted by
 * address. Empty when neither knows a node.
 */
export function listNodes(
  topology: NetworkTopology | null,
  knownServers: readonly string[],
): NodeEntry[] {
  const nodes = new Map<string, NodeEntry>();
  for (const server of topology?.servers ?? []) {
    nodes.set(server.url, { url: server.url, version: server.version });
  }
  for (const url of knownServers) {
    if (!nodes.has(url)) nodes.set(url, { url, version: undefined });
  }
  return [...nodes.values()].sort((a, b) => (a.url < b.url ? -1 : a.url > b.url ? 1 : 0));
}

/** The map's peers registered at the node. */
export function peersOnNode(topology: NetworkTopology | null, url: string): TopologyPeer[] {
  return (topology?.peers ?? []).filter((peer) => peer.serverUrl === url);
}

/** How a peer's contact record shows in a node's peer row. */
export type ContactMark = "requested" | "request-button" | "none";

export function contactMark(record: ContactRecord | undefined): ContactMark {
  if (!record) return "request-button";
  if (record.status === "pending" && record.direction === "outgoing") return "requested";
  return "none";
}

/** What the sidebar needs of the name directory. */
export interface NameSource {
  getDisplayName(peerId: string): string | undefined;
  displayNameOrUnknown(peerId: string): string;
}

/**
 * A contact's name: the connected node's peer list first, then the contact record's own name,
 * then the name directory ("Unknown (xxxxxx)" when it has none).
 */
export function contactName(
  record: ContactRecord,
  relayPeers: readonly RelayPeer[],
  names: NameSource,
): string {
  const online = relayPeers.find((peer) => peer.peerId === record.peerId)?.displayName;
  if (online) return online;
  if (record.displayName !== "") return record.displayName;
  return names.displayNameOrUnknown(record.peerId);
}

/**
 * Conversation partners for the "recent" section: everyone the local user talked with, except
 * the local user, peers on the network map, accepted contacts, groups and peers of no known name.
 */
export function recentPeerIds(args: {
  partners: readonly string[];
  localPeerId: string;
  topology: NetworkTopology | null;
  acceptedIds: ReadonlySet<string>;
  isGroup(id: string): boolean;
  names: NameSource;
}): string[] {
  const onMap = new Set((args.topology?.peers ?? []).map((peer) => peer.peerId));
  return args.partners.filter(
    (id) =>
      id !== args.localPeerId &&
      !onMap.has(id) &&
      !args.acceptedIds.has(id) &&
      !args.isGroup(id) &&
      args.names.getDisplayName(id) !== undefined,
  );
}
