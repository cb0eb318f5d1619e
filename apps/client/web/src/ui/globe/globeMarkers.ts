import type { GeoPoint, NetworkTopology, TopologyPeer } from "../../relay/relayMessages";
import { jitteredPosition } from "./markerJitter";

export type GlobeMarkerKind = "server" | "local-peer" | "remote-peer";

export interface GlobeMarker {
  lat: number;
  lng: number;
  /** Plain text made of relay-given names; never markup. */
  label: string;
  kind: GlobeMarkerKind;
  /** "srv-" followed by the node URL, or "peer-" followed by the peer ID. */
  id: string;
  /** The node URL or the peer ID that a click selects. */
  targetId: string;
}

/** The located nodes of a topology by URL, in list order; unlocated nodes are left out. */
export function nodeLocations(topology: NetworkTopology): Map<string, GeoPoint> {
  const located = new Map<string, GeoPoint>();
  for (const server of topology.servers) {
    if (server.geo) located.set(server.url, server.geo);
  }
  return located;
}

/** Where a peer's marker stands (its jittered location), or null for a peer without a location. */
export function peerMarkerPosition(peer: TopologyPeer): GeoPoint | null {
  return peer.geo ? jitteredPosition(peer.geo, peer.peerId) : null;
}

/** The node's URL without its "ws://" or "wss://" prefix. */
function hostOfNode(url: string): string {
  return url.replace(/^wss?:\/\//, "");
}

/** The markers of a topology: one per located node, then one per located peer (own peer marked "local-peer"). */
export function buildGlobeMarkers(topology: NetworkTopology, ownPeerId: string): GlobeMarker[] {
  const markers: GlobeMarker[] = [];
  for (const server of topology.servers) {
    if (!server.geo) continue;
    markers.push({
      ...server.geo,
      label: `${hostOfNode(server.url)} (${server.peerCount} peers)`,
      kind: "server",
      id: `srv-${server.url}`,
      targetId: server.url,
    });
  }
  for (const peer of topology.peers) {
    const position = peerMarkerPosition(peer);
    if (!position) continue;
    markers.push({
      ...position,
      label: `${peer.displayName} (${peer.fingerprint})`,
      kind: peer.peerId === ownPeerId ? "local-peer" : "remote-peer",
      id: `peer-${peer.peerId}`,
      targetId: peer.peerId,
    });
  }
  return markers;
}
