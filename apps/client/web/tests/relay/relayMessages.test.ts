import { describe, expect, it } from "vitest";
import { readRelayMessage, type RelayReading } from "../../src/relay/relayMessages";

const peer = (i: number) => ({ peerId: `p${i}`, displayName: `n${i}`, fingerprint: `f${i}` });
const server = (extra: Record<string, unknown> = {}) => ({
  url: "wss://a.example",
  peerCount: 1,
  geo: { lat: 1, lng: 2 },
  ...extra,
});
const mapPeer = (extra: Record<string, unknown> = {}) => ({
  ...peer(1),
  serverUrl: "wss://a.example",
  geo: null,
  ...extra,
});
const candidate = (extra: Record<string, unknown>) => ({
  type: "ice-candidate",
  candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host",
  ...extra,
});

const ok = (message: unknown): RelayReading => ({ kind: "accepted", message }) as RelayReading;
const bad = (warning: string): RelayReading => ({ kind: "invalid", warning });
const ignored: RelayReading = { kind: "ignored" };

const CASES: [string, unknown, RelayReading][] = [
  [
    "peer-list of 5000",
    { type: "peer-list", peers: Array.from({ length: 5000 }, (_, i) => peer(i)) },
    ok({ type: "peer-list", peers: Array.from({ length: 5000 }, (_, i) => peer(i)) }),
  ],
  [
    "peer-list of 5001",
    { type: "peer-list", peers: Array.from({ length: 5001 }, (_, i) => peer(i)) },
    bad("invalid peer-list payload"),
  ],
  ["peer-list without a list", { type: "peer-list", peers: {} }, bad("invalid peer-list payload")],
  [
    "peer-list with one entry missing its fingerprint",
    { type: "peer-list", peers: [peer(1), { peerId: "p2", displayName: "n2" }] },
    bad("invalid peer-list entries"),
  ],
  [
    "peer-list entries keep only their three members",
    { type: "peer-list", peers: [{ ...peer(1), extra: true }] },
    ok({ type: "peer-list", peers: [peer(1)] }),
  ],
  [
    "peer-joined",
    { type: "peer-joined", peer: peer(1) },
    ok({ type: "peer-joined", peer: peer(1) }),
  ],
  [
    "peer-joined with a numeric name",
    { type: "peer-joined", peer: { ...peer(1), displayName: 5 } },
    bad("invalid peer-joined payload"),
  ],
  ["peer-left", { type: "peer-left", peerId: "p1" }, ok({ type: "peer-left", peerId: "p1" })],
  ["peer-left without an ID", { type: "peer-left" }, bad("invalid peer-left payload")],
  [
    "signal with an offer",
    { type: "signal", fromPeerId: "p1", payload: { type: "offer", sdp: "v=0" } },
    ok({ type: "signal", fromPeerId: "p1", payload: { type: "offer", sdp: "v=0" } }),
  ],
  [
    "signal with a candidate whose sdpMid and index are null",
    { type: "signal", fromPeerId: "p1", payload: candidate({ sdpMid: null, sdpMLineIndex: null }) },
    ok({
      type: "signal",
      fromPeerId: "p1",
      payload: candidate({ sdpMid: null, sdpMLineIndex: null }),
    }),
  ],
  [
    "signal with a candidate without sdpMid",
    { type: "signal", fromPeerId: "p1", payload: candidate({ sdpMLineIndex: 0 }) },
    bad("invalid signal payload"),
  ],
  [
    "signal with a candidate without sdpMLineIndex",
    { type: "signal", fromPeerId: "p1", payload: candidate({ sdpMid: "0" }) },
    bad("invalid signal payload"),
  ],
  [
    "signal with a fractional sdpMLineIndex",
    { type: "signal", fromPeerId: "p1", payload: candidate({ sdpMid: "0", sdpMLineIndex: 0.5 }) },
    bad("invalid signal payload"),
  ],
  [
    "signal with an answer without sdp",
    { type: "signal", fromPeerId: "p1", payload: { type: "answer" } },
    bad("invalid signal payload"),
  ],
  [
    "signal of an unknown kind",
    { type: "signal", fromPeerId: "p1", payload: { type: "bye" } },
    bad("invalid signal payload"),
  ],
  [
    "signal without a sender",
    { type: "signal", payload: { type: "offer", sdp: "" } },
    bad("invalid signal payload"),
  ],
  ["challenge", { type: "challenge", nonce: "ab12" }, ok({ type: "challenge", nonce: "ab12" })],
  ["challenge without a nonce", { type: "challenge", nonce: 12 }, bad("invalid challenge payload")],
  ["ping", { type: "ping" }, ok({ type: "ping" })],
  [
    "network-map with a server at geo null and no version",
    { type: "network-map", topology: { servers: [server({ geo: null })], peers: [mapPeer()] } },
    ok({
      type: "network-map",
      topology: { servers: [server({ geo: null })], peers: [mapPeer()] },
    }),
  ],
  [
    "network-map with a server version",
    { type: "network-map", topology: { servers: [server({ version: "1.2" })], peers: [] } },
    ok({ type: "network-map", topology: { servers: [server({ version: "1.2" })], peers: [] } }),
  ],
  [
    "network-map with a server without geo",
    {
      type: "network-map",
      topology: { servers: [{ url: "wss://a.example", peerCount: 1 }], peers: [] },
    },
    bad("invalid network-map payload"),
  ],
  [
    "network-map with a numeric server version",
    { type: "network-map", topology: { servers: [server({ version: 2 })], peers: [] } },
    bad("invalid network-map payload"),
  ],
  [
    "network-map with a peer without geo",
    {
      type: "network-map",
      topology: { servers: [], peers: [{ ...peer(1), serverUrl: "wss://a.example" }] },
    },
    bad("invalid network-map payload"),
  ],
  [
    "network-map with a geo missing its longitude",
    { type: "network-map", topology: { servers: [server({ geo: { lat: 1 } })], peers: [] } },
    bad("invalid network-map payload"),
  ],
  [
    "network-map with 5001 servers",
    {
      type: "network-map",
      topology: { servers: Array.from({ length: 5001 }, () => server()), peers: [] },
    },
    bad("invalid network-map payload"),
  ],
  [
    "network-map without peers",
    { type: "network-map", topology: { servers: [] } },
    bad("invalid network-map payload"),
  ],
  [
    "ice-servers, entries not inspected",
    { type: "ice-servers", servers: [{ urls: "stun:x" }, 5] },
    ok({ type: "ice-servers", servers: [{ urls: "stun:x" }, 5] }),
  ],
  ["ice-servers without a list", { type: "ice-servers", servers: "stun:x" }, ignored],
  ["error", { type: "error", message: "nope" }, ok({ type: "error", message: "nope" })],
  ["error without text", { type: "error", message: 1 }, ignored],
  ["an unknown type", { type: "welcome" }, ignored],
  ["a list", [], ignored],
];

describe("relay message validation", () => {
  it.each(CASES)("%s", (_label, message, reading) => {
    expect(readRelayMessage(message)).toEqual(reading);
  });
});
