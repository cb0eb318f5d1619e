// The page of bench/globe_bench.mjs: the client's own globe (renderer and scene) fed a made-up
// network map of `nodes` nodes and `peers` peers spread over them, read from the query string.
// window.__globeReady is set once the map is shown; window.__countFrames(ms) answers the number
// of animation frames drawn in that time.
import { createGlobeRenderer } from "../../apps/client/web/src/ui/globe/globeRenderer";
import {
  GlobeScene,
  globeContent,
} from "../../apps/client/web/src/ui/globe/globeScene";
import type { NetworkTopology } from "../../apps/client/web/src/relay/relayMessages";

const query = new URLSearchParams(location.search);
const nodeCount = Number(query.get("nodes") ?? "20");
const peerCount = Number(query.get("peers") ?? "1000");

/** A fixed pseudo-random sequence, so every run draws the same map. */
let seed = 1;
const random = () => {
  seed = (seed * 16807) % 2147483647;
  return seed / 2147483647;
};
const hex = (n: number) => n.toString(16).padStart(64, "0");

const servers = Array.from({ length: nodeCount }, (_, i) => ({
  url: `wss://node${i}.example`,
  peerCount: 0,
  geo: { lat: random() * 140 - 70, lng: random() * 360 - 180 },
}));
const peers = Array.from({ length: peerCount }, (_, i) => {
  const server = servers[i % nodeCount]!;
  server.peerCount++;
  return {
    peerId: hex(i + 1),
    displayName: `peer ${i}`,
    fingerprint: hex(i + 1).slice(-6),
    serverUrl: server.url,
    geo: {
      lat: server.geo.lat + random() * 10 - 5,
      lng: server.geo.lng + random() * 10 - 5,
    },
  };
});
const topology: NetworkTopology = { servers, peers };

const container = document.getElementById("globe")!;
const scene = new GlobeScene(createGlobeRenderer(container, () => undefined));
scene.show(globeContent(topology, hex(1)));

declare global {
  interface Window {
    __globeReady: boolean;
    __countFrames(ms: number): Promise<number>;
  }
}
window.__countFrames = (ms) =>
  new Promise((resolve) => {
    let frames = 0;
    const end = performance.now() + ms;
    const step = (now: number) => {
      if (now >= end) resolve(frames);
      else {
        frames++;
        requestAnimationFrame(step);
      }
    };
    requestAnimationFrame(step);
  });
window.__globeReady = true;
