import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NetworkSession } from "../../src/peers/NetworkSession";
import type { NetworkFeatures } from "../../src/peers/networkFeatures";
import { PREFERRED_SERVER_KEY } from "../../src/relay/ServerList";
import { captureLog } from "../protocol/logLines";
import { FakeRelaySocket } from "../relay/fakeRelaySocket";
import { FakePeerConnection } from "./fakeWebRtc";
import {
  HIGH,
  LOCAL,
  LOW,
  OWN_X25519,
  peer,
  PRIMARY,
  sessionHarness,
  settle,
} from "./sessionHarness";

const KEY_B = "b2".repeat(32);

describe("NetworkSession", () => {
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(Math, "random").mockReturnValue(0.5);
    log = captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  describe("start-up", () => {
    it("prepares, loads the stores in order, reads identity and keys, then connects", async () => {
      const order: string[] = [];
      const features: NetworkFeatures = {
        prepare: () => order.push("prepare"),
        loads: [
          () => Promise.resolve(order.push("groups")).then(() => undefined),
          () => Promise.reject(new Error("messages unreadable")),
          () => Promise.resolve(order.push("contacts")).then(() => undefined),
        ],
        presence: { start: () => order.push("presence"), stop: vi.fn(), statusOf: () => undefined },
      };
      const h = sessionHarness({ features });
      await h.session.start();
      expect(order).toEqual(["prepare", "groups", "contacts", "presence"]);
      expect(h.commandNames()).toEqual([
        "get_identity_info",
        "get_x25519_public_key",
        "db_get_all_known_keys",
        "db_get_site_id",
      ]);
      expect(FakeRelaySocket.last().url).toBe(PRIMARY);
      expect(h.session.localSiteId).toBe("5173");
      expect(h.session.getPeerX25519Key(LOCAL)).toBe(OWN_X25519);
      expect(log.texts("info")).toEqual(
        expect.arrayContaining([
          `[crypto] X25519 public key: ${OWN_X25519.slice(0, 8)}...`,
          "[cr-sync] local site ID: 5173...",
        ]),
      );
      FakeRelaySocket.last().accept();
      expect(FakeRelaySocket.last().sentMessages()[0]).toMatchObject({
        type: "register",
        peerId: LOCAL,
        displayName: "Alice",
      });
      expect(h.session.state.snapshot()).toMatchObject({
        connected: true,
        connectedServerUrl: PRIMARY,
        identity: { public_key: LOCAL, display_name: "Alice" },
      });
    });

    it("makes no relay connection without an identity", async () => {
      const h = sessionHarness({ answers: { get_identity_info: new Error("No identity loaded") } });
      await h.session.start();
      expect(FakeRelaySocket.opened).toEqual([]);
      expect(h.commandNames()).toEqual(["get_identity_info"]);
    });

    it("stops starting when it is stopped half-way", async () => {
      let release: () => void = () => undefined;
      const h = sessionHarness({
        features: { loads: [() => new Promise<void>((resolve) => (release = resolve))] },
      });
      const started = h.session.start();
      h.session.stop();
      release();
      await started;
      expect(h.commandNames()).toEqual([]);
      expect(FakeRelaySocket.opened).toEqual([]);
    });

    it("starts once", async () => {
      const h = sessionHarness();
      await h.session.start();
      await h.session.start();
      expect(FakeRelaySocket.opened).toHaveLength(1);
    });

    it("takes the pinned keys, but not a rotation's placeholder", async () => {
      const names = vi.fn();
      const rows = [
        { peerId: LOW, x25519Public: KEY_B, firstSeen: 1, lastSeen: 2, displayName: "Low" },
        {
          peerId: HIGH,
          x25519Public: "pending-key-exchange",
          firstSeen: 1,
          lastSeen: 2,
          displayName: "",
        },
        { peerId: LOCAL, x25519Public: KEY_B, firstSeen: 1, lastSeen: 2, displayName: "me" },
      ];
      const h = sessionHarness({
        answers: { db_get_all_known_keys: rows },
        features: { knownKeyNames: names },
      });
      await h.session.start();
      expect(h.session.getPeerX25519Key(LOW)).toBe(KEY_B);
      expect(h.session.getPeerX25519Key(HIGH)).toBeUndefined();
      expect(h.session.getPeerX25519Key(LOCAL)).toBe(OWN_X25519);
      expect(names).toHaveBeenCalledWith(rows);
      expect(h.session.state.snapshot().peerKeyVersion).toBe(1);
      expect(log.texts("info")).toContain("[crypto] loaded 3 known peer keys");
    });

    it("goes on without keys or a site ID when their commands fail", async () => {
      const h = sessionHarness({
        answers: {
          db_get_all_known_keys: new Error("db lock failed"),
          db_get_site_id: new Error("failed to prepare site_id query: no such function"),
        },
      });
      await h.session.start();
      expect(log.texts("warn")).toEqual([
        "[crypto] failed to load known keys",
        "[cr-sync] failed to generate site ID",
      ]);
      expect(h.session.localSiteId).toBeNull();
      expect(FakeRelaySocket.opened).toHaveLength(1);
    });
  });

  describe("relay events", () => {
    it("answers the challenge with the nonce signed for that purpose only", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "challenge", nonce: "00ff" });
      await settle();
      expect(h.relaySent()).toEqual([{ type: "challenge-response", signature: "sig(00ff)" }]);
      expect(h.calls.filter(([name]) => name.startsWith("sign_"))).toEqual([
        ["sign_relay_challenge", { nonceHex: "00ff" }],
      ]);
    });

    it("logs a challenge it cannot sign and sends nothing", async () => {
      const h = sessionHarness({
        answers: {
          sign_relay_challenge: new Error("invalid nonce hex: Odd number of digits"),
        },
      });
      const socket = await h.startConnected();
      socket.receive({ type: "challenge", nonce: "abc" });
      await settle();
      expect(h.relaySent()).toEqual([]);
      expect(log.texts("error")).toEqual([
        "[auth] failed to sign challenge: invalid nonce hex: Odd number of digits",
      ]);
    });

    it("keeps the network map and learns its public nodes", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      const topology = {
        servers: [
          { url: "wss://other.example", peerCount: 2, geo: null },
          { url: "ws://127.0.0.1:9000", peerCount: 0, geo: { lat: 0, lng: 0 } },
        ],
        peers: [{ ...peer(HIGH), serverUrl: "wss://other.example", geo: null }],
      };
      socket.receive({ type: "network-map", topology });
      expect(h.session.state.snapshot().topology).toEqual(topology);
      expect(h.serverList.getKnownServers()).toEqual([PRIMARY, "wss://other.example"]);
      expect(h.session.getPeerPresence(HIGH)).toBe("online");
      expect(h.session.getPeerPresence(LOW)).toBe("offline");
    });

    it("reconnects after the relay drops without reloading or replacing anything", async () => {
      const load = vi.fn(() => Promise.resolve());
      const h = sessionHarness({ features: { loads: [load] } });
      await h.startConnected();
      const client = h.session.relay;
      FakeRelaySocket.last().drop();
      expect(h.session.state.snapshot()).toMatchObject({ connected: false, reconnectAttempt: 1 });
      // One second plus the jitter of a random draw of 0.5.
      await vi.advanceTimersByTimeAsync(1250);
      expect(FakeRelaySocket.opened).toHaveLength(2);
      FakeRelaySocket.last().accept();
      expect(h.session.state.snapshot()).toMatchObject({ connected: true, reconnectAttempt: 0 });
      expect(h.session.relay).toBe(client);
      expect(load).toHaveBeenCalledTimes(1);
      expect(h.commandNames().filter((name) => name === "get_identity_info")).toHaveLength(1);
    });

    it("reports a location found after connecting", async () => {
      let found: (geo: { lat: number; lng: number }) => void = () => undefined;
      FakeRelaySocket.reset();
      FakePeerConnection.reset();
      const session = new NetworkSession({
        invoke: (name: string) =>
          Promise.resolve(
            name === "get_identity_info"
              ? { public_key: LOCAL, fingerprint: "", display_name: "A" }
              : name === "db_get_all_known_keys"
                ? []
                : "00",
          ) as never,
        runtimeConfig: () =>
          Promise.resolve({ version: "", relayUrl: PRIMARY, stunServer: "", ipLocationUrl: "" }),
        openSocket: FakeRelaySocket.open,
        locate: () => new Promise((resolve) => (found = resolve)),
        cachedLocation: () => ({ lat: 1, lng: 1 }),
        serverList: sessionHarness().serverList,
      });
      await session.start();
      const socket = FakeRelaySocket.last();
      socket.accept();
      expect(socket.sentMessages()[0]).toMatchObject({ geo: { lat: 1, lng: 1 } });
      found({ lat: 2, lng: 3 });
      await settle();
      expect(socket.sentMessages()[1]).toEqual({ type: "geo-update", geo: { lat: 2, lng: 3 } });
    });
  });

  describe("switchNode", () => {
    it("closes every link, moves at once, remembers the node and hops until connected", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "peer-list", peers: [peer(LOW)] });
      await settle();
      h.channelOf(h.pc(0)).open();
      await settle();
      h.session.connMgr.retryScheduler.scheduleRetry(HIGH, vi.fn());

      h.session.switchNode("wss://Other.example/ws");
      expect(h.pc(0).closed).toBe(true);
      expect(h.session.connMgr.values()).toEqual([]);
      expect(h.storage.getItem(PREFERRED_SERVER_KEY)).toBe("wss://other.example");
      expect(socket.closeCalls).toBe(1);
      expect(FakeRelaySocket.last().url).toBe("wss://Other.example/ws");
      expect(h.session.state.snapshot()).toMatchObject({
        hopping: true,
        connected: true,
        connectedPeerIds: new Set(),
        reconnectingPeerIds: new Set(),
      });
      FakeRelaySocket.last().accept();
      expect(h.session.state.snapshot()).toMatchObject({
        hopping: false,
        connected: true,
        connectedServerUrl: "wss://Other.example/ws",
      });
    });

    it("drops connected only when the new node's socket fails", async () => {
      const h = sessionHarness();
      await h.startConnected();
      h.session.switchNode("wss://down.example");
      FakeRelaySocket.last().drop();
      expect(h.session.state.snapshot()).toMatchObject({ hopping: true, connected: false });
    });
  });

  describe("network API", () => {
    it("shows a reachable peer's own status, else online, and others offline", async () => {
      const status = new Map<string, "online" | "away">([[LOW, "away"]]);
      const h = sessionHarness({
        features: {
          presence: { start: vi.fn(), stop: vi.fn(), statusOf: (id) => status.get(id) },
        },
      });
      const socket = await h.startConnected();
      socket.receive({ type: "peer-list", peers: [peer(LOW)] });
      await settle();
      expect(h.session.getPeerPresence(LOW)).toBe("offline");
      h.channelOf(h.pc(0)).open();
      expect(h.session.getPeerPresence(LOW)).toBe("away");
      status.delete(LOW);
      expect(h.session.getPeerPresence(LOW)).toBe("online");
    });

    it("records versions, warnings and rotations from the handlers and dismisses rotations", () => {
      const h = sessionHarness();
      const context = h.session.messagingContext();
      context.onPeerVersion(LOW, "0.4.9");
      context.onKeyWarning(LOW, { oldKey: KEY_B, newKey: OWN_X25519 });
      context.onKeyRotated(LOW, HIGH);
      context.onKeyVerified();
      const state = h.session.state.snapshot();
      expect(state.peerVersions.get(LOW)).toBe("0.4.9");
      expect(state.keyWarnings.get(LOW)).toEqual({ oldKey: KEY_B, newKey: OWN_X25519 });
      expect(state.keyRotations).toEqual([
        { oldPeerId: LOW, newPeerId: HIGH, timestamp: Date.now() },
      ]);
      expect(state.peerKeyVersion).toBe(1);
      const version = h.session.state.changes.version();
      h.session.dismissKeyRotation(HIGH);
      expect(h.session.state.changes.version()).toBe(version);
      h.session.dismissKeyRotation(LOW);
      expect(h.session.state.snapshot().keyRotations).toEqual([]);
    });

    it("forwards call messages to the call feature", async () => {
      const callSignal = vi.fn();
      const h = sessionHarness({ features: { callSignal } });
      const socket = await h.startConnected();
      socket.receive({ type: "signal", fromPeerId: HIGH, payload: { type: "offer", sdp: "x" } });
      await settle();
      const channel = h.channelOf(h.pc(0));
      channel.open();
      channel.receive('{"type":"call-offer","mediaType":"audio","v":1}');
      await settle();
      expect(callSignal).toHaveBeenCalledWith(HIGH, {
        type: "call-offer",
        mediaType: "audio",
        v: 1,
      });
    });
  });

  it("tears down the relay, the links, the features and the timers", async () => {
    const stop = vi.fn();
    const presenceStop = vi.fn();
    const h = sessionHarness({
      features: {
        stop,
        presence: { start: vi.fn(), stop: presenceStop, statusOf: () => undefined },
      },
    });
    const socket = await h.startConnected();
    socket.receive({ type: "peer-list", peers: [peer(LOW)] });
    await settle();
    h.session.stop();
    expect(socket.closeCalls).toBe(1);
    expect(h.pc(0).closed).toBe(true);
    expect(stop).toHaveBeenCalledTimes(1);
    expect(presenceStop).toHaveBeenCalledTimes(1);
    expect(h.session.state.snapshot().connected).toBe(false);
    log.clear();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeRelaySocket.opened).toHaveLength(1);
    expect(log.texts()).toEqual([]);
  });
});
