import type { NetworkTopology } from "../../relay/relayMessages";

/** What the node view shows of one relay node. */
export interface NodeFacts {
  url: string;
  version: string | undefined;
  peerCount: number;
  /** "lat, lng" with two decimals each, or "Location unknown". */
  location: string;
}

/** The facts of the node at `url` from the network map; a node missing from it has 0 peers. */
export function nodeFacts(url: string, topology: NetworkTopology | null): NodeFacts {
  const server = topology?.servers.find((entry) => entry.url === url);
  const geo = server?.geo ?? null;
  return {
    url,
    version: server?.version,
    peerCount: server?.peerCount ?? 0,
    location: geo ? `${geo.lat.toFixed(2)}, ${geo.lng.toFixed(2)}` : "Location unknown",
  };
}

/** "1 node · 2 peers": the network map's counts with singular or plural words. */
export function networkCounts(topology: NetworkTopology): string {
  const nodes = topology.servers.length;
  const peers = topology.peers.length;
  return `${nodes} ${nodes === 1 ? "node" : "nodes"} · ${peers} ${peers === 1 ? "peer" : "peers"}`;
}
