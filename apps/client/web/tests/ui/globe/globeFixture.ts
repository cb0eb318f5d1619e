import type {
  GeoPoint,
  NetworkTopology,
  TopologyPeer,
  TopologyServer,
} from "../../../src/relay/relayMessages";

export function node(url: string, geo: GeoPoint | null, peerCount = 0): TopologyServer {
  return { url, peerCount, geo };
}

export function peer(peerId: string, serverUrl: string, geo: GeoPoint | null): TopologyPeer {
  return { peerId, displayName: `name-${peerId}`, fingerprint: `fp-${peerId}`, serverUrl, geo };
}

export function topology(servers: TopologyServer[], peers: TopologyPeer[] = []): NetworkTopology {
  return { servers, peers };
}

/** `count` located nodes wss://n0.example … spread along the equator. */
export function locatedNodes(count: number): TopologyServer[] {
  return Array.from({ length: count }, (_, i) =>
    node(`wss://n${i}.example`, { lat: 0, lng: i * 30 }),
  );
}
