import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NetworkFeatures } from "../../src/peers/networkFeatures";
import { metrics } from "../../src/base/metrics";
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

describe("peer wiring", () => {
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(Math, "random").mockReturnValue(0.5);
    log = captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  describe("who offers", () => {
    it("offers to listed peers whose ID sorts before its own and waits for the others", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "peer-list", peers: [peer(HIGH), peer(LOW)] });
      await settle();
      expect(FakePeerConnection.created).toHaveLength(1);
      expect(h.session.connMgr.get(LOW)).toBeDefined();
      expect(h.session.connMgr.get(HIGH)).toBeUndefined();
      expect(h.relaySent()).toEqual([
        { type: "signal", targetPeerId: LOW, payload: { type: "offer", sdp: "offer-1" } },
      ]);
      expect(h.session.state.snapshot().peers).toEqual([peer(HIGH), peer(LOW)]);
    });

    it("offers to another device of the same identity", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "peer-joined", peer: peer(LOCAL) });
      await settle();
      expect(h.relaySent()).toEqual([
        { type: "signal", targetPeerId: LOCAL, payload: { type: "offer", sdp: "offer-1" } },
      ]);
    });

    it("on a join, offers by the same order but not while any link to the peer exists", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "peer-joined", peer: peer(HIGH) });
      socket.receive({ type: "peer-joined", peer: peer(LOW) });
      await settle();
      expect(FakePeerConnection.created).toHaveLength(1);
      h.pc(0).connectionState = "failed";
      socket.receive({ type: "peer-joined", peer: { ...peer(LOW), displayName: "renamed" } });
      await settle();
      expect(FakePeerConnection.created).toHaveLength(1);
      expect(h.session.state.snapshot().peers).toEqual([
        peer(HIGH),
        { ...peer(LOW), displayName: "renamed" },
      ]);
      expect(metrics.get("connections.opened")).toBe(3);
    });

    it("makes a new offer on a live link that is not yet open when the list names it again", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "peer-list", peers: [peer(LOW)] });
      await settle();
      socket.receive({ type: "peer-list", peers: [peer(LOW)] });
      await settle();
      expect(FakePeerConnection.created).toHaveLength(1);
      expect(h.pc(0).calls.filter((c) => c === "createOffer")).toHaveLength(2);
    });

    it("answers an offer relayed from a peer and passes on its candidates", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({
        type: "signal",
        fromPeerId: HIGH,
        payload: { type: "offer", sdp: "their-offer" },
      });
      await settle();
      socket.receive({
        type: "signal",
        fromPeerId: HIGH,
        payload: { type: "ice-candidate", candidate: "c", sdpMid: "0", sdpMLineIndex: 0 },
      });
      await settle();
      expect(h.relaySent()).toEqual([
        { type: "signal", targetPeerId: HIGH, payload: { type: "answer", sdp: "answer-1" } },
      ]);
      expect(h.pc(0).candidates).toEqual([{ candidate: "c", sdpMid: "0", sdpMLineIndex: 0 }]);
    });

    it("when the device it answered never opens, takes another device's offer on a fresh link at once", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      const device = (fingerprint: string) =>
        `offer\na=fingerprint:sha-256 ${fingerprint}\na=ice-ufrag:${fingerprint}`;
      const candidate = (ufrag: string) => ({
        type: "ice-candidate" as const,
        candidate: `candidate:1 1 udp 1 127.0.0.1 9 typ host ufrag ${ufrag}`,
        sdpMid: "0",
        sdpMLineIndex: 0,
      });
      socket.receive({
        type: "signal",
        fromPeerId: HIGH,
        payload: { type: "offer", sdp: device("AA") },
      });
      await settle();
      const first = h.session.connMgr.get(HIGH);
      // The second device's offer and candidate come before the first link ever opened.
      socket.receive({
        type: "signal",
        fromPeerId: HIGH,
        payload: { type: "offer", sdp: device("BB") },
      });
      socket.receive({ type: "signal", fromPeerId: HIGH, payload: candidate("BB") });
      await settle();
      expect(FakePeerConnection.created).toHaveLength(2);
      expect(h.pc(0).closed).toBe(true);
      const fresh = h.session.connMgr.get(HIGH);
      expect(fresh).not.toBe(first);
      expect(h.pc(1).remoteDescription?.sdp).toBe(device("BB"));
      expect(h.pc(1).candidates.map((c) => c.candidate)).toEqual([candidate("BB").candidate]);
      expect(h.relaySent().map((m) => (m.payload as { type: string }).type)).toEqual([
        "answer",
        "answer",
      ]);
      h.pc(1).remoteChannel().open();
      await settle();
      expect(h.session.connMgr.getConnectedPeerIds()).toEqual(new Set([HIGH]));
      // No retry and no close steps for the link that gave way.
      expect(h.session.connMgr.isReconnecting(HIGH)).toBe(false);
      expect(log.texts("info").filter((t) => t.includes("data channel closed"))).toEqual([]);
    });

    it("logs a signal the link cannot apply", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "signal", fromPeerId: HIGH, payload: { type: "offer", sdp: "x" } });
      h.pc(0).failNext = "addIceCandidate";
      socket.receive({
        type: "signal",
        fromPeerId: HIGH,
        payload: { type: "ice-candidate", candidate: "c", sdpMid: null, sdpMLineIndex: null },
      });
      await settle();
      expect(log.texts("error")).toEqual(["[webrtc] handleSignal failed: addIceCandidate failed"]);
    });
  });

  describe("when a channel opens", () => {
    it("sends the link-proof nonce first, then the signed key exchange, then the feature steps", async () => {
      const order: string[] = [];
      const features: NetworkFeatures = {
        registerOpenSteps(steps) {
          steps.register("group-announcement", () => {
            order.push("group-announcement");
          });
          steps.register("presence", (context) => {
            order.push("presence");
            context.send({ type: "presence", status: "online" });
          });
          steps.register("sync-start", () => {
            order.push("sync-start");
          });
        },
      };
      const h = sessionHarness({ features });
      const socket = await h.startConnected();
      socket.receive({ type: "peer-list", peers: [peer(LOW)] });
      await settle();
      const channel = h.channelOf(h.pc(0));
      channel.open();
      await settle();
      expect(order).toEqual(["sync-start", "presence", "group-announcement"]);
      expect(channel.sentMessages()).toEqual([
        { type: "link-proof", nonce: expect.stringMatching(/^[0-9a-f]{64}$/) as unknown, v: 1 },
        {
          type: "key-exchange",
          x25519PublicKey: OWN_X25519,
          signature: `sig(${OWN_X25519})`,
          sigv: 2,
          appVersion: "0.4.8",
          v: 1,
        },
        { type: "known-servers", urls: [PRIMARY], v: 1 },
        { type: "presence", status: "online", v: 1 },
      ]);
      expect(h.calls.filter(([name]) => name === "sign_key_exchange")).toEqual([
        ["sign_key_exchange", { x25519PublicHex: OWN_X25519 }],
      ]);
      expect(log.texts("info")).toContain(`[webrtc] data channel open with ${LOW.slice(0, 8)}...`);
      expect(h.session.state.snapshot().connectedPeerIds).toEqual(new Set([LOW]));
    });

    it("sends no key exchange when its own X25519 key is unknown", async () => {
      const h = sessionHarness({
        answers: { get_x25519_public_key: new Error("No identity loaded") },
      });
      const socket = await h.startConnected();
      expect(log.texts("warn")).toContain("[crypto] failed to derive X25519 key");
      socket.receive({ type: "peer-list", peers: [peer(LOW)] });
      await settle();
      const channel = h.channelOf(h.pc(0));
      channel.open();
      await settle();
      expect(channel.sentMessages().map((m) => m.type)).toEqual(["link-proof", "known-servers"]);
    });

    it("never sends the key unsigned", async () => {
      const h = sessionHarness({
        answers: { sign_key_exchange: new Error("signature operation failed") },
      });
      const socket = await h.startConnected();
      socket.receive({ type: "peer-list", peers: [peer(LOW)] });
      await settle();
      const channel = h.channelOf(h.pc(0));
      channel.open();
      await settle();
      expect(channel.sentMessages().map((m) => m.type)).toEqual(["link-proof", "known-servers"]);
      expect(log.texts("error")).toContain(
        "[crypto] failed to sign key exchange — skipping (unsigned keys are a MITM risk): signature operation failed",
      );
    });

    it("hands every frame to the dispatcher with the link's peer", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "signal", fromPeerId: HIGH, payload: { type: "offer", sdp: "x" } });
      await settle();
      const channel = h.channelOf(h.pc(0));
      channel.open();
      await settle();
      channel.receive(
        JSON.stringify({ type: "known-servers", urls: ["wss://learned.example"], v: 1 }),
      );
      channel.receive(JSON.stringify({ type: "chat", message: { senderPeerId: LOW } }));
      await settle();
      expect(h.serverList.getKnownServers()).toEqual([PRIMARY, "wss://learned.example"]);
      expect(log.texts("warn")).toContain(
        `[webrtc] rejected invalid chat message from ${HIGH.slice(0, 8)}...`,
      );
    });
  });

  describe("when a channel closes", () => {
    async function openLinkTo(h: ReturnType<typeof sessionHarness>, peerId: string) {
      const socket = await h.startConnected();
      socket.receive({ type: "peer-list", peers: [peer(peerId)] });
      await settle();
      const channel = h.channelOf(h.pc(0));
      channel.open();
      await settle();
      return { socket, channel };
    }

    it("cleans up and retries a listed peer after about 1, 2, 4 s", async () => {
      const closed: string[] = [];
      const h = sessionHarness({ features: { linkClosed: (peerId) => closed.push(peerId) } });
      const { channel } = await openLinkTo(h, LOW);
      h.session.messagingContext().onPeerVersion(LOW, "0.4.8");
      channel.remoteClose();
      expect(closed).toEqual([LOW]);
      expect(h.pc(0).closed).toBe(true);
      expect(h.session.connMgr.get(LOW)).toBeUndefined();
      const state = h.session.state.snapshot();
      expect(state.connectedPeerIds.size).toBe(0);
      expect(state.reconnectingPeerIds).toEqual(new Set([LOW]));
      expect(state.peerVersions.has(LOW)).toBe(false);
      expect(log.texts("info")).toContain(
        `[webrtc] data channel closed with ${LOW.slice(0, 8)}...`,
      );

      await vi.advanceTimersByTimeAsync(999);
      expect(FakePeerConnection.created).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakePeerConnection.created).toHaveLength(2);

      // The retried link times out unanswered: the next retry waits 2 s.
      await vi.advanceTimersByTimeAsync(30_000);
      expect(log.texts("info")).toContain(
        `[webrtc] data channel closed with ${LOW.slice(0, 8)}... (ice-timeout)`,
      );
      await vi.advanceTimersByTimeAsync(1999);
      expect(FakePeerConnection.created).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakePeerConnection.created).toHaveLength(3);

      h.channelOf(h.pc(2)).open();
      await settle();
      expect(h.session.state.snapshot().reconnectingPeerIds.size).toBe(0);
      expect(h.session.state.snapshot().connectedPeerIds).toEqual(new Set([LOW]));
    });

    it("drops the retry when the peer has left the list by the time it fires", async () => {
      const h = sessionHarness();
      const { socket, channel } = await openLinkTo(h, LOW);
      channel.remoteClose();
      socket.receive({ type: "peer-list", peers: [] });
      await vi.advanceTimersByTimeAsync(5000);
      expect(FakePeerConnection.created).toHaveLength(1);
      expect(h.session.state.snapshot().reconnectingPeerIds.size).toBe(0);
    });

    it("closes a peer that left without retry, with the features' clean-up once", async () => {
      const linkClosed = vi.fn();
      const h = sessionHarness({ features: { linkClosed } });
      const { socket } = await openLinkTo(h, LOW);
      socket.receive({ type: "peer-left", peerId: LOW });
      expect(h.pc(0).closed).toBe(true);
      expect(linkClosed.mock.calls).toEqual([[LOW]]);
      expect(h.session.connMgr.wasExplicitlyClosed(LOW)).toBe(true);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(FakePeerConnection.created).toHaveLength(1);
      expect(metrics.get("connections.closed")).toBe(1);
      expect(h.session.state.snapshot()).toMatchObject({ peers: [], connectedPeerIds: new Set() });
    });

    it("gives an accepted contact outside the list one retry that waits for discovery", async () => {
      const h = sessionHarness({
        features: { contacts: { isAccepted: (id) => id === HIGH, acceptedIds: () => [HIGH] } },
      });
      const socket = await h.startConnected();
      socket.receive({ type: "signal", fromPeerId: HIGH, payload: { type: "offer", sdp: "x" } });
      await settle();
      const channel = h.channelOf(h.pc(0));
      channel.open();
      await settle();
      channel.remoteClose();
      await vi.advanceTimersByTimeAsync(1000);
      expect(FakePeerConnection.created).toHaveLength(1);
      expect(log.texts("debug")).toContain(
        `[webrtc] contact ${HIGH.slice(0, 8)}... not in topology, waiting for discovery`,
      );
      await vi.advanceTimersByTimeAsync(20_000);
      expect(h.session.state.snapshot().reconnectingPeerIds).toEqual(new Set([HIGH]));
      socket.receive({ type: "peer-list", peers: [peer(HIGH)] });
      expect(h.session.state.snapshot().reconnectingPeerIds.size).toBe(0);
    });

    it("leaves a peer that is neither listed nor a contact at rest", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "signal", fromPeerId: HIGH, payload: { type: "offer", sdp: "x" } });
      await settle();
      const channel = h.channelOf(h.pc(0));
      channel.open();
      await settle();
      channel.remoteClose();
      expect(h.session.state.snapshot().reconnectingPeerIds.size).toBe(0);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(FakePeerConnection.created).toHaveLength(1);
    });

    it("leaves a newer link to the same peer alone", async () => {
      const h = sessionHarness();
      const socket = await h.startConnected();
      socket.receive({ type: "signal", fromPeerId: HIGH, payload: { type: "offer", sdp: "x" } });
      await settle();
      const first = h.session.connMgr.get(HIGH);
      h.pc(0).connectionState = "failed";
      socket.receive({ type: "signal", fromPeerId: HIGH, payload: { type: "offer", sdp: "y" } });
      await settle();
      const second = h.session.connMgr.get(HIGH);
      expect(second).not.toBe(first);
      first?.closeWithReason("ice-failed");
      expect(h.session.connMgr.get(HIGH)).toBe(second);
    });
  });

  it("checks the reachability of accepted contacts 500 ms after connecting", async () => {
    const contacts = [LOW, HIGH, "33".repeat(32)];
    const h = sessionHarness({
      features: {
        contacts: { isAccepted: (id) => contacts.includes(id), acceptedIds: () => contacts },
      },
    });
    const socket = await h.startConnected();
    socket.receive({ type: "peer-list", peers: [peer(LOW)] });
    await vi.advanceTimersByTimeAsync(500);
    expect(log.texts("debug")).toEqual([
      `[webrtc] contact ${HIGH.slice(0, 8)}... not in topology, waiting for discovery`,
      `[webrtc] contact 33333333... not in topology, waiting for discovery`,
      "[webrtc] 2 contacts not yet reachable via discovery",
    ]);
    log.clear();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(log.texts("debug")).toHaveLength(3);
    FakeRelaySocket.last().drop();
    log.clear();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(log.texts("debug")).toEqual([]);
  });
});
