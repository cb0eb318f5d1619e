import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RelayClient, type RelayHandlers } from "../../src/relay/RelayClient";
import type { GeoPoint } from "../../src/relay/relayMessages";
import { captureLog } from "../protocol/logLines";
import { FakeRelaySocket } from "./fakeRelaySocket";

const NODES = ["wss://n0.example", "wss://n1.example", "wss://n2.example", "wss://n3.example"];

function recordingHandlers() {
  return {
    onConnected: vi.fn<(url: string) => void>(),
    onDisconnected: vi.fn<() => void>(),
    onReconnecting: vi.fn<(attempt: number) => void>(),
    onPeerList: vi.fn(),
    onPeerJoined: vi.fn(),
    onPeerLeft: vi.fn(),
    onSignal: vi.fn(),
    onChallenge: vi.fn<(nonce: string) => void>(),
    onNetworkMap: vi.fn(),
    onIceServers: vi.fn(),
  } satisfies RelayHandlers;
}

function makeClient(
  options: {
    nodes?: string[];
    preferred?: string | null;
    geo?: GeoPoint | null;
    random?: () => number;
  } = {},
) {
  const handlers = recordingHandlers();
  const client = new RelayClient({
    peerId: "me",
    displayName: "Me",
    handlers,
    servers: {
      getKnownServers: () => options.nodes ?? NODES,
      getPreferredServer: () => options.preferred ?? null,
    },
    geo: options.geo ?? null,
    openSocket: FakeRelaySocket.open,
    deviceId: () => "device-1",
    random: options.random ?? (() => 0),
  });
  return { client, handlers };
}

/** A challenge frame of exactly `length` characters. */
function challengeOfLength(length: number): string {
  const empty = JSON.stringify({ type: "challenge", nonce: "" });
  return JSON.stringify({ type: "challenge", nonce: "a".repeat(length - empty.length) });
}

describe("RelayClient", () => {
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    vi.useFakeTimers();
    FakeRelaySocket.reset();
    log = captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  describe("registration", () => {
    it("registers when the socket opens and counts as connected without waiting for a challenge", () => {
      const { client, handlers } = makeClient();
      client.connect();
      const socket = FakeRelaySocket.last();
      expect(socket.url).toBe(NODES[0]);
      expect(log.texts("info")).toContain(`[discovery] connecting to ${NODES[0]}`);
      socket.accept();
      expect(socket.sentMessages()).toEqual([
        { type: "register", peerId: "me", displayName: "Me", deviceId: "device-1" },
      ]);
      expect(handlers.onConnected).toHaveBeenCalledWith(NODES[0]);
    });

    it("sends a location learned while disconnected with the next register, not as geo-update", () => {
      const { client } = makeClient({ geo: { lat: 1, lng: 2 } });
      client.updateGeo({ lat: 10, lng: 20 });
      client.connect();
      const socket = FakeRelaySocket.last();
      client.updateGeo({ lat: 11, lng: 21 });
      expect(socket.sent).toEqual([]);
      socket.accept();
      expect(socket.sentMessages()).toEqual([
        {
          type: "register",
          peerId: "me",
          displayName: "Me",
          deviceId: "device-1",
          geo: { lat: 11, lng: 21 },
        },
      ]);
      client.updateGeo({ lat: 12, lng: 22 });
      client.updateGeo(null);
      expect(socket.sentMessages().slice(1)).toEqual([
        { type: "geo-update", geo: { lat: 12, lng: 22 } },
      ]);
    });

    it("answers a challenge through its owner and sends the signature", () => {
      const { client, handlers } = makeClient();
      client.connect();
      const socket = FakeRelaySocket.last();
      socket.accept();
      socket.receive({ type: "challenge", nonce: "c0ffee" });
      expect(handlers.onChallenge).toHaveBeenCalledWith("c0ffee");
      client.sendChallengeResponse("5e".repeat(64));
      expect(socket.sentMessages().at(-1)).toEqual({
        type: "challenge-response",
        signature: "5e".repeat(64),
      });
    });

    it("warns and does nothing when no node is known", () => {
      const { client } = makeClient({ nodes: [] });
      client.connect();
      expect(FakeRelaySocket.opened).toEqual([]);
      expect(log.texts("warn")).toEqual([
        "[discovery] no server URLs available, skipping connection",
      ]);
    });
  });

  describe("frames", () => {
    it("processes a frame of exactly 65536 characters and rejects one of 65537", () => {
      const { client, handlers } = makeClient();
      client.connect();
      const socket = FakeRelaySocket.last();
      socket.accept();
      socket.receive(challengeOfLength(65_536));
      expect(handlers.onChallenge).toHaveBeenCalledTimes(1);
      socket.receive(challengeOfLength(65_537));
      expect(handlers.onChallenge).toHaveBeenCalledTimes(1);
      expect(log.texts("warn")).toEqual(["[discovery] rejected oversized signaling message"]);
    });

    it("sends a message of exactly 65536 characters and drops one of 65537", () => {
      const { client } = makeClient();
      client.connect();
      const socket = FakeRelaySocket.last();
      socket.accept();
      const overhead = JSON.stringify({ type: "challenge-response", signature: "" }).length;
      client.sendChallengeResponse("a".repeat(65_536 - overhead));
      client.sendChallengeResponse("a".repeat(65_537 - overhead));
      expect(socket.sent.slice(1).map((text) => text.length)).toEqual([65_536]);
      expect(log.texts("warn")).toEqual([
        "[discovery] outgoing signaling message too large, dropping",
      ]);
    });

    it("drops messages silently while not connected", () => {
      const { client } = makeClient();
      client.sendSignal("p1", { type: "offer", sdp: "" });
      client.connect();
      client.sendSignal("p1", { type: "offer", sdp: "" });
      expect(FakeRelaySocket.last().sent).toEqual([]);
      expect(log.texts("warn")).toEqual([]);
    });

    it("logs unparseable, invalid and error messages and keeps the connection", () => {
      const { client, handlers } = makeClient();
      client.connect();
      const socket = FakeRelaySocket.last();
      socket.accept();
      socket.receive("{not json");
      socket.receive({ type: "peer-left" });
      socket.receive({ type: "welcome" });
      socket.receive({ type: "error", message: "registration refused" });
      socket.receive({ type: "peer-left", peerId: "p1" });
      expect(log.lines.filter((line) => line.level !== "info")).toEqual([
        {
          level: "error",
          text: expect.stringMatching(/^\[discovery\] failed to parse server message: /) as string,
        },
        { level: "warn", text: "[discovery] invalid peer-left payload" },
        { level: "error", text: "[discovery] registration refused" },
      ]);
      expect(handlers.onPeerLeft).toHaveBeenCalledWith("p1");
      expect(socket.closeCalls).toBe(0);
    });

    it("hands valid messages to their handlers", () => {
      const { client, handlers } = makeClient();
      client.connect();
      const socket = FakeRelaySocket.last();
      socket.accept();
      const peer = { peerId: "p1", displayName: "P", fingerprint: "abc" };
      const payload = { type: "answer", sdp: "v=0" };
      const topology = { servers: [], peers: [] };
      socket.receive({ type: "peer-list", peers: [peer] });
      socket.receive({ type: "peer-joined", peer });
      socket.receive({ type: "signal", fromPeerId: "p1", payload });
      socket.receive({ type: "network-map", topology });
      socket.receive({ type: "ice-servers", servers: [{ urls: "stun:x" }] });
      expect(handlers.onPeerList).toHaveBeenCalledWith([peer]);
      expect(handlers.onPeerJoined).toHaveBeenCalledWith(peer);
      expect(handlers.onSignal).toHaveBeenCalledWith("p1", payload);
      expect(handlers.onNetworkMap).toHaveBeenCalledWith(topology);
      expect(handlers.onIceServers).toHaveBeenCalledWith([{ urls: "stun:x" }]);
    });
  });

  describe("heartbeat", () => {
    it("answers every ping, even before the challenge, and only pings extend the 40 s limit", () => {
      const { client, handlers } = makeClient();
      client.connect();
      const socket = FakeRelaySocket.last();
      socket.accept();
      vi.advanceTimersByTime(39_000);
      socket.receive({ type: "ping" });
      expect(socket.sentMessages().at(-1)).toEqual({ type: "pong" });
      vi.advanceTimersByTime(30_000);
      socket.receive({ type: "peer-left", peerId: "x" });
      vi.advanceTimersByTime(9_999);
      expect(socket.closeCalls).toBe(0);
      vi.advanceTimersByTime(1);
      expect(log.texts("warn")).toEqual(["[discovery] heartbeat timeout, closing"]);
      expect(socket.closeCalls).toBe(1);
      expect(handlers.onDisconnected).toHaveBeenCalledTimes(1);
      expect(handlers.onReconnecting).toHaveBeenCalledWith(1);
    });

    it("gives up on a socket that neither opens nor fails within 40 s", () => {
      const { client, handlers } = makeClient();
      client.connect();
      vi.advanceTimersByTime(40_000);
      expect(FakeRelaySocket.last().closeCalls).toBe(1);
      expect(handlers.onReconnecting).toHaveBeenCalledWith(1);
      vi.advanceTimersByTime(1000);
      expect(FakeRelaySocket.opened).toHaveLength(2);
    });
  });

  describe("reconnection", () => {
    it("with four nodes lost at position 1 tries 1, 2, 0, 3, 3 after 1, 2, 4, 8, 16 s", () => {
      const { client, handlers } = makeClient();
      client.connectToServer(NODES[1] ?? "");
      FakeRelaySocket.last().accept();
      FakeRelaySocket.last().drop();

      const tried: string[] = [];
      const delays: number[] = [];
      for (let attempt = 1; attempt <= 5; attempt += 1) {
        const before = FakeRelaySocket.opened.length;
        let waited = 0;
        while (FakeRelaySocket.opened.length === before) {
          vi.advanceTimersByTime(1);
          waited += 1;
        }
        delays.push(waited);
        tried.push(FakeRelaySocket.last().url);
        FakeRelaySocket.last().drop();
      }
      expect(tried).toEqual([NODES[1], NODES[2], NODES[0], NODES[3], NODES[3]]);
      expect(delays).toEqual([1000, 2000, 4000, 8000, 16_000]);
      expect(handlers.onReconnecting.mock.calls.map(([n]) => n)).toEqual([1, 2, 3, 4, 5, 6]);
      expect(log.texts("info").filter((t) => t.includes("will try"))).toEqual([
        `[discovery] will try ${NODES[1]} (attempt #1)`,
        `[discovery] will try ${NODES[2]} (attempt #2)`,
        `[discovery] will try ${NODES[0]} (attempt #3)`,
        `[discovery] will try ${NODES[3]} (attempt #4)`,
        `[discovery] will try ${NODES[3]} (attempt #5)`,
        `[discovery] will try ${NODES[0]} (attempt #6)`,
      ]);
    });

    it("waits 30 s from the sixth attempt on, plus up to 499 ms of jitter", () => {
      const { client } = makeClient({ random: () => 0.999 });
      client.connect();
      const waits: number[] = [];
      for (let attempt = 1; attempt <= 7; attempt += 1) {
        FakeRelaySocket.last().drop();
        const before = FakeRelaySocket.opened.length;
        let waited = 0;
        while (FakeRelaySocket.opened.length === before) {
          vi.advanceTimersByTime(1);
          waited += 1;
        }
        waits.push(waited);
      }
      expect(waits).toEqual([1499, 2499, 4499, 8499, 16_499, 30_499, 30_499]);
    });

    it("tries the preferred node in place of the first entry, while it is known", () => {
      const { client } = makeClient({ preferred: NODES[2] });
      client.connect();
      expect(FakeRelaySocket.last().url).toBe(NODES[2]);
      FakeRelaySocket.last().drop();
      // Lost at position 2: the rotation tries 2, 3, 1, then position 0, which is the preferred
      // node (the log still names the first entry).
      for (const wait of [1000, 2000, 4000]) {
        vi.advanceTimersByTime(wait);
        FakeRelaySocket.last().drop();
      }
      expect(log.texts("info").at(-1)).toBe(`[discovery] will try ${NODES[0]} (attempt #4)`);
      vi.advanceTimersByTime(8000);
      expect(FakeRelaySocket.opened.map((s) => s.url)).toEqual([
        NODES[2],
        NODES[2],
        NODES[3],
        NODES[1],
        NODES[2],
      ]);

      const { client: other } = makeClient({ preferred: "wss://forgotten.example" });
      other.connect();
      expect(FakeRelaySocket.last().url).toBe(NODES[0]);
    });

    it("starts again at one second after a successful open", () => {
      const { client } = makeClient();
      client.connect();
      for (const wait of [1000, 2000, 4000]) {
        FakeRelaySocket.last().drop();
        vi.advanceTimersByTime(wait);
      }
      FakeRelaySocket.last().accept();
      expect(client.attempt).toBe(0);
      FakeRelaySocket.last().drop();
      const before = FakeRelaySocket.opened.length;
      vi.advanceTimersByTime(1000);
      expect(FakeRelaySocket.opened).toHaveLength(before + 1);
    });

    it("reconnects when the socket cannot even be made", () => {
      const handlers = recordingHandlers();
      let calls = 0;
      const client = new RelayClient({
        peerId: "me",
        displayName: "Me",
        handlers,
        servers: { getKnownServers: () => NODES, getPreferredServer: () => null },
        openSocket: (url) => {
          calls += 1;
          if (calls === 1) throw new SyntaxError("bad url");
          return FakeRelaySocket.open(url);
        },
        random: () => 0,
      });
      client.connectToServer("wss://bad host");
      expect(handlers.onReconnecting).toHaveBeenCalledWith(1);
      vi.advanceTimersByTime(1000);
      expect(FakeRelaySocket.last().url).toBe(NODES[0]);
    });
  });

  describe("stopping and switching", () => {
    it("after disconnect reports the close but never reconnects", () => {
      const { client, handlers } = makeClient();
      client.connect();
      FakeRelaySocket.last().accept();
      client.disconnect();
      expect(handlers.onDisconnected).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(120_000);
      expect(FakeRelaySocket.opened).toHaveLength(1);
      expect(handlers.onReconnecting).not.toHaveBeenCalled();
    });

    it("switching nodes silences the old socket and keeps the attempt count until the new one opens", () => {
      const { client, handlers } = makeClient();
      client.connect();
      const old = FakeRelaySocket.last();
      old.drop();
      expect(client.attempt).toBe(1);
      vi.advanceTimersByTime(1000);
      const second = FakeRelaySocket.last();
      second.accept();
      handlers.onDisconnected.mockClear();

      client.connectToServer("wss://elsewhere.example");
      expect(second.closeCalls).toBe(1);
      expect(handlers.onDisconnected).not.toHaveBeenCalled();
      second.receive({ type: "peer-left", peerId: "ghost" });
      expect(handlers.onPeerLeft).not.toHaveBeenCalled();
      const next = FakeRelaySocket.last();
      expect(next.url).toBe("wss://elsewhere.example");

      // The new socket fails: rotation resumes from position 0 (the URL is not listed).
      next.drop();
      expect(handlers.onDisconnected).toHaveBeenCalledTimes(1);
      expect(log.texts("info").at(-1)).toBe(`[discovery] will try ${NODES[0]} (attempt #1)`);
      vi.advanceTimersByTime(120_000);
      expect(FakeRelaySocket.opened.filter((s) => s === second)).toHaveLength(1);
    });

    it("a pending reconnection is replaced, not doubled, by a switch", () => {
      const { client } = makeClient();
      client.connect();
      FakeRelaySocket.last().drop();
      client.connectToServer(NODES[3] ?? "");
      vi.advanceTimersByTime(5000);
      expect(FakeRelaySocket.opened.map((s) => s.url)).toEqual([NODES[0], NODES[3]]);
    });
  });
});
