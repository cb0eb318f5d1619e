import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RelayClient } from "../../src/relay/RelayClient";
import {
  MAX_RELAY_MESSAGE_CHARS,
  readNetworkTopology,
  readRelayMessage,
  readRelayPeer,
  readSignalPayload,
} from "../../src/relay/relayMessages";
import { captureLog } from "../protocol/logLines";
import { FakeRelaySocket } from "./fakeRelaySocket";

/** A member no relay message knows; it must never travel on to a handler. */
const JUNK_KEY = "zzJunk";
const JUNK = "junk-93c2";

const PEER = { peerId: "ab".repeat(32), displayName: "Bob", fingerprint: "ababab" };
const GEO = { lat: 1.5, lng: -2 };

/** One valid message of every type a relay node sends. */
const VALID: Record<string, unknown>[] = [
  { type: "peer-list", peers: [PEER, { ...PEER, peerId: "cd".repeat(32) }] },
  { type: "peer-joined", peer: PEER },
  { type: "peer-left", peerId: PEER.peerId },
  { type: "signal", fromPeerId: PEER.peerId, payload: { type: "offer", sdp: "v=0" } },
  {
    type: "signal",
    fromPeerId: PEER.peerId,
    payload: { type: "ice-candidate", candidate: "c", sdpMid: null, sdpMLineIndex: 0 },
  },
  { type: "challenge", nonce: "00ff" },
  { type: "ping" },
  {
    type: "network-map",
    topology: {
      servers: [{ url: "wss://a.example", peerCount: 2, geo: GEO, version: "1" }],
      peers: [{ ...PEER, serverUrl: "wss://a.example", geo: null }],
    },
  },
  { type: "ice-servers", servers: [{ urls: "stun:a.example" }] },
  { type: "error", message: "slow down" },
];

const FIELDS = [
  ...["type", "peers", "peer", "peerId", "displayName", "fingerprint", "fromPeerId", "payload"],
  ...["sdp", "candidate", "sdpMid", "sdpMLineIndex", "nonce", "topology", "servers", "url"],
  ...["peerCount", "geo", "lat", "lng", "version", "serverUrl", "message", "__proto__"],
];

const scalar = fc.oneof(
  fc.constantFrom("offer", "answer", "ice-candidate", "ping", "", PEER.peerId),
  fc.string({ maxLength: 8 }),
  fc.constantFrom(0, 1, -1, 0.5, 1e308, Number.MAX_SAFE_INTEGER + 2),
  fc.boolean(),
  fc.constant(null),
);

const { value } = fc.letrec<{ value: unknown }>((tie) => ({
  value: fc.oneof(
    { depthSize: "small" },
    scalar,
    fc.array(tie("value"), { maxLength: 3 }),
    fc
      .dictionary(fc.constantFrom(...FIELDS), tie("value"), { maxKeys: 4 })
      .map((fields) => ({ ...fields, [JUNK_KEY]: JUNK })),
  ),
}));

/** Adds the junk member to every object inside a value. */
function withJunk(input: unknown): unknown {
  if (Array.isArray(input)) return input.map(withJunk);
  if (typeof input !== "object" || input === null) return input;
  const entries = Object.entries(input).map(([k, v]) => [k, withJunk(v)] as const);
  return { ...Object.fromEntries(entries), [JUNK_KEY]: JUNK };
}

/** Sets `replacement` at a path of member names (or array positions) inside a copy of `input`. */
function replaceAt(input: unknown, path: string[], replacement: unknown): unknown {
  const [name, ...rest] = path;
  if (name === undefined) return replacement;
  if (Array.isArray(input)) {
    return (input as unknown[]).map((entry, i) =>
      String(i) === name ? replaceAt(entry, rest, replacement) : entry,
    );
  }
  if (typeof input !== "object" || input === null) return input;
  const fields = input as Record<string, unknown>;
  const next = Object.hasOwn(fields, name) ? fields[name] : undefined;
  return { ...fields, [name]: replaceAt(next, rest, replacement) };
}

/** A valid message with junk members and, often, one member somewhere replaced or dropped. */
const nearlyValid = fc
  .tuple(
    fc.constantFrom(...VALID),
    fc.array(fc.constantFrom(...FIELDS, "0", "1"), { maxLength: 3 }),
    fc.option(value, { freq: 3 }),
  )
  .map(([message, path, replacement]) =>
    JSON.stringify(
      withJunk(replacement === null ? message : replaceAt(message, path, replacement ?? undefined)),
    ),
  );

const oversized = JSON.stringify({
  type: "challenge",
  nonce: "a".repeat(MAX_RELAY_MESSAGE_CHARS),
}).slice(0, MAX_RELAY_MESSAGE_CHARS + 1);

const frame = fc.oneof(
  { weight: 6, arbitrary: nearlyValid },
  fc.json({ maxDepth: 3 }),
  fc.string({ maxLength: 30 }),
  fc.constantFrom(oversized, "", "null", '{"type":"ping"', '{"type":["ping"]}'),
);

describe("relay client on random frames", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    FakeRelaySocket.reset();
    captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("never throws, stays connected, answers every ping, and hands on only checked values", () => {
    fc.assert(
      fc.property(fc.array(frame, { minLength: 1, maxLength: 20 }), (frames) => {
        const calls: [string, unknown[]][] = [];
        const record =
          (name: string) =>
          (...args: unknown[]) => {
            calls.push([name, args]);
          };
        const client = new RelayClient({
          peerId: "me",
          displayName: "Me",
          handlers: {
            onPeerList: record("peer-list"),
            onPeerJoined: record("peer-joined"),
            onPeerLeft: record("peer-left"),
            onSignal: record("signal"),
            onChallenge: record("challenge"),
            onNetworkMap: record("network-map"),
            onIceServers: record("ice-servers"),
            onDisconnected: record("disconnected"),
          },
          servers: { getKnownServers: () => ["wss://n0.example"], getPreferredServer: () => null },
          geo: null,
          openSocket: FakeRelaySocket.open,
          deviceId: () => "device-1",
          random: () => 0,
        });
        client.connect();
        const socket = FakeRelaySocket.last();
        socket.accept();
        let pings = 0;
        for (const text of frames) {
          expect(() => {
            socket.receive(text);
          }).not.toThrow();
          const reading = text.length <= MAX_RELAY_MESSAGE_CHARS ? parse(text) : undefined;
          if (reading?.kind === "accepted" && reading.message.type === "ping") pings += 1;
        }
        expect(socket.closeCalls).toBe(0);
        const pongs = socket.sentMessages().filter((m) => (m as { type: string }).type === "pong");
        expect(pongs).toHaveLength(pings);
        for (const [name, args] of calls) {
          expect(name).not.toBe("disconnected");
          expect(checkedAgain(name, args)).toEqual(args);
          if (name !== "ice-servers") expect(JSON.stringify(args)).not.toContain(JUNK);
        }
        client.disconnect();
      }),
      { numRuns: 150 },
    );
  }, 60_000);
});

function parse(text: string): ReturnType<typeof readRelayMessage> | undefined {
  try {
    return readRelayMessage(JSON.parse(text));
  } catch {
    return undefined;
  }
}

/** A handler's arguments put through the relay message checks once more. */
function checkedAgain(name: string, args: unknown[]): unknown[] | undefined {
  const [first, second] = args;
  switch (name) {
    case "peer-list": {
      const reading = readRelayMessage({ type: "peer-list", peers: first });
      return reading.kind === "accepted" && reading.message.type === "peer-list"
        ? [reading.message.peers]
        : undefined;
    }
    case "peer-joined":
      return [readRelayPeer(first)];
    case "peer-left":
    case "challenge":
      return typeof first === "string" ? [first] : undefined;
    case "signal":
      return typeof first === "string" ? [first, readSignalPayload(second)] : undefined;
    case "network-map":
      return [readNetworkTopology(first)];
    case "ice-servers":
      return Array.isArray(first) ? [first] : undefined;
    default:
      return undefined;
  }
}
