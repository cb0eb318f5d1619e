import type { GeoPoint, NetworkTopology } from "../../relay/relayMessages";
import { nodeLocations, peerMarkerPosition } from "./globeMarkers";

export type GlobeArcKind = "peer-server" | "federation";

export interface GlobeArc {
  startLat: number;
  startLng: number;
  endLat: number;
  endLng: number;
  kind: GlobeArcKind;
}

function arc(start: GeoPoint, end: GeoPoint, kind: GlobeArcKind): GlobeArc {
  return { startLat: start.lat, startLng: start.lng, endLat: end.lat, endLng: end.lng, kind };
}

/**
 * The arcs of a topology: from each located peer's marker to its node when that node is located,
 * then one "federation" arc per unordered pair of located nodes, in list order (k nodes give
 * k × (k − 1) / 2).
 */
export function buildGlobeArcs(topology: NetworkTopology): GlobeArc[] {
  const nodes = nodeLocations(topology);
  const arcs: GlobeArc[] = [];
  for (const peer of topology.peers) {
    const position = peerMarkerPosition(peer);
    const node = nodes.get(peer.serverUrl);
    if (position && node) arcs.push(arc(position, node, "peer-server"));
  }
  const located = [...nodes.values()];
  located.forEach((start, i) => {
    for (const end of located.slice(i + 1)) arcs.push(arc(start, end, "federation"));
  });
  return arcs;
}
