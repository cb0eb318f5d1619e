import { describe, expect, it } from "vitest";
import { buildGlobeArcs } from "../../../src/ui/globe/globeArcs";
import { buildGlobeMarkers } from "../../../src/ui/globe/globeMarkers";
import { ownLocation } from "../../../src/ui/globe/globeFlight";
import { jitteredPosition } from "../../../src/ui/globe/markerJitter";
import type { NetworkTopology } from "../../../src/relay/relayMessages";
import { locatedNodes, node, peer, topology } from "./globeFixture";

const BERLIN = { lat: 52.52, lng: 13.4 };
const TOKYO = { lat: 35.68, lng: 139.69 };

interface LayoutCase {
  name: string;
  map: NetworkTopology;
  /** Marker ids with their kinds, in order. */
  markers: string[];
  peerServerArcs: number;
  federationArcs: number;
  own: { lat: number; lng: number } | null;
}

const cases: LayoutCase[] = [
  {
    name: "no located node: located peers still appear, without arcs",
    map: topology(
      [node("wss://a.example", null), node("ws://b.example:8080", null)],
      [peer("me", "wss://a.example", BERLIN), peer("p1", "ws://b.example:8080", TOKYO)],
    ),
    markers: ["peer-me local-peer", "peer-p1 remote-peer"],
    peerServerArcs: 0,
    federationArcs: 0,
    own: jitteredPosition(BERLIN, "me"),
  },
  {
    name: "three located nodes give three federation arcs",
    map: topology(locatedNodes(3)),
    markers: [
      "srv-wss://n0.example server",
      "srv-wss://n1.example server",
      "srv-wss://n2.example server",
    ],
    peerServerArcs: 0,
    federationArcs: 3,
    own: null,
  },
  {
    name: "four located nodes give six; an unlocated fifth adds none",
    map: topology([...locatedNodes(4), node("wss://far.example", null)]),
    markers: locatedNodes(4).map((server) => `srv-${server.url} server`),
    peerServerArcs: 0,
    federationArcs: 6,
    own: null,
  },
  {
    name: "own unlocated peer on a located node: centred on the node, no marker of its own",
    map: topology(
      [node("wss://a.example", TOKYO, 2)],
      [peer("me", "wss://a.example", null), peer("p1", "wss://a.example", BERLIN)],
    ),
    markers: ["srv-wss://a.example server", "peer-p1 remote-peer"],
    peerServerArcs: 1,
    federationArcs: 0,
    own: TOKYO,
  },
  {
    name: "own unlocated peer on an unlocated node: nothing to centre on",
    map: topology([node("wss://a.example", null)], [peer("me", "wss://a.example", null)]),
    markers: [],
    peerServerArcs: 0,
    federationArcs: 0,
    own: null,
  },
  {
    name: "located peers get arcs only to located nodes",
    map: topology(
      [node("wss://a.example", TOKYO), node("wss://b.example", null)],
      [peer("me", "wss://a.example", BERLIN), peer("p1", "wss://b.example", BERLIN)],
    ),
    markers: ["srv-wss://a.example server", "peer-me local-peer", "peer-p1 remote-peer"],
    peerServerArcs: 1,
    federationArcs: 0,
    own: jitteredPosition(BERLIN, "me"),
  },
];

describe("globe markers and arcs", () => {
  it.each(cases)("$name", ({ map, markers, peerServerArcs, federationArcs, own }) => {
    expect(buildGlobeMarkers(map, "me").map((m) => `${m.id} ${m.kind}`)).toEqual(markers);
    const arcs = buildGlobeArcs(map);
    expect(arcs.filter((a) => a.kind === "peer-server")).toHaveLength(peerServerArcs);
    expect(arcs.filter((a) => a.kind === "federation")).toHaveLength(federationArcs);
    expect(ownLocation(map, "me")).toEqual(own);
  });

  it("labels nodes by host and peer count and peers by name and fingerprint, at their positions", () => {
    const map = topology(
      [node("wss://relay.example:8443", TOKYO, 3), node("ws://10.0.0.1:9000", BERLIN, 1)],
      [peer("p1", "wss://relay.example:8443", BERLIN)],
    );
    expect(buildGlobeMarkers(map, "me")).toEqual([
      {
        ...TOKYO,
        label: "relay.example:8443 (3 peers)",
        kind: "server",
        id: "srv-wss://relay.example:8443",
        targetId: "wss://relay.example:8443",
      },
      {
        ...BERLIN,
        label: "10.0.0.1:9000 (1 peers)",
        kind: "server",
        id: "srv-ws://10.0.0.1:9000",
        targetId: "ws://10.0.0.1:9000",
      },
      {
        ...jitteredPosition(BERLIN, "p1"),
        label: "name-p1 (fp-p1)",
        kind: "remote-peer",
        id: "peer-p1",
        targetId: "p1",
      },
    ]);
  });

  it("draws peer arcs from the jittered marker to the node, then federation arcs in list order", () => {
    // Nodes on the equator at 0°, 30° and 60° east; the peer uses the middle one.
    const map = topology(locatedNodes(3), [peer("p1", "wss://n1.example", BERLIN)]);
    const start = jitteredPosition(BERLIN, "p1");
    const federation = (startLng: number, endLng: number) => ({
      startLat: 0,
      startLng,
      endLat: 0,
      endLng,
      kind: "federation",
    });
    expect(buildGlobeArcs(map)).toEqual([
      { startLat: start.lat, startLng: start.lng, endLat: 0, endLng: 30, kind: "peer-server" },
      federation(0, 30),
      federation(0, 60),
      federation(30, 60),
    ]);
  });
});
