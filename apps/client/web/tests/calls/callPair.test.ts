import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CallController } from "../../src/calls/CallController";
import { IceServerList } from "../../src/peers/iceServers";
import { PeerLink } from "../../src/peers/PeerLink";
import type { CallMessage } from "../../src/protocol/peerMessages";
import type { SignalPayload } from "../../src/relay/relayMessages";
import { FakeStorage } from "../fakeStorage";
import { captureLog } from "../protocol/logLines";
import { FakePeerConnection, type FakeDataChannel } from "../peers/fakeWebRtc";
import { FakeMedia } from "./fakeCapture";

const ALICE = "aa".repeat(32);
const BOB = "bb".repeat(32);

interface Side {
  id: string;
  link: PeerLink;
  pc: FakePeerConnection;
  /** Its data channel, once the link made or received it. */
  channel: FakeDataChannel | null;
  calls: CallController;
  media: FakeMedia;
  /** Signals out, not yet delivered. */
  outbox: SignalPayload[];
  /** Offers this side's link sent. */
  offers: string[];
}

function side(id: string, peerId: string): Side {
  const media = new FakeMedia();
  const outbox: SignalPayload[] = [];
  const offers: string[] = [];
  const holder: { self?: Side } = {};
  const link = new PeerLink(
    peerId,
    (payload) => {
      outbox.push(payload);
      if (payload.type === "offer") offers.push(payload.sdp);
    },
    {
      onTrack: (event) => {
        holder.self?.calls.handleTrack(peerId, event);
      },
    },
    {
      iceServers: new IceServerList(),
      createPeerConnection: FakePeerConnection.create,
      localPeerId: () => id,
    },
  );
  const pc = FakePeerConnection.last();
  const calls = new CallController(
    () => ({
      link: (peer) => (peer === peerId ? link : undefined),
      isLinkProven: () => true,
      isBot: () => false,
      localPeerId: () => id,
      iceConfiguration: () => ({}),
      stunServer: () => Promise.resolve("stun:stun.example:19302"),
    }),
    { media: () => media, storage: new FakeStorage() },
  );
  const self: Side = {
    id,
    link,
    pc,
    channel: null,
    calls,
    media,
    outbox,
    offers,
  };
  holder.self = self;
  return self;
}

/**
 * Two people whose links are joined: `pump` carries signals and data channel frames across
 * until nothing moves. Alice's link made the first offer.
 */
async function pair() {
  FakePeerConnection.reset();
  const alice = side(ALICE, BOB);
  const bob = side(BOB, ALICE);
  await alice.link.createOffer();
  const aliceChannel = alice.pc.channels[0];
  if (!aliceChannel) throw new Error("no channel");
  alice.channel = aliceChannel;
  async function pump(): Promise<void> {
    for (let round = 0; round < 50; round += 1) {
      let moved = false;
      for (const [from, to] of [
        [alice, bob],
        [bob, alice],
      ] as const) {
        for (const payload of from.outbox.splice(0)) {
          moved = true;
          await to.link.handleSignal(payload);
        }
        for (const text of from.channel?.sent.splice(0) ?? []) {
          moved = true;
          to.calls.handleCallSignal(from.id, JSON.parse(text) as CallMessage);
        }
      }
      await vi.advanceTimersByTimeAsync(0);
      if (!moved) return;
    }
    throw new Error("signals still moving after 50 rounds");
  }
  await pump();
  const bobChannel = bob.pc.remoteChannel();
  bob.channel = bobChannel;
  aliceChannel.open();
  bobChannel.open();
  return { alice, bob, pump };
}

describe("calls between two linked people", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("ten video calls in a row: offers stay the same size, and the last call has media both ways", async () => {
    const { alice, bob, pump } = await pair();
    const offerSizes: number[] = [];
    for (let call = 1; call <= 10; call += 1) {
      await alice.calls.startCall(BOB, "video");
      await pump();
      expect(bob.calls.activeCall?.state).toBe("ringing");
      // Nothing of Alice's reaches the link before Bob says yes.
      expect(alice.pc.sendingKinds()).toEqual([]);
      await bob.calls.answerCall();
      await pump();
      const offer = alice.offers.at(-1);
      // Less the fake's counter line ("offer-N"), whose digits grow.
      offerSizes.push(offer?.replace(/^offer-\d+/, "").length ?? 0);
      expect(alice.calls.activeCall?.state).toBe("active");
      expect(alice.pc.sendingKinds().sort()).toEqual(["audio", "video"]);
      expect(bob.pc.sendingKinds().sort()).toEqual(["audio", "video"]);
      expect(alice.pc.signalingState).toBe("stable");
      if (call < 10) {
        alice.calls.endCall();
        await pump();
        expect(bob.calls.activeCall).toBeNull();
        expect(alice.pc.sendingKinds()).toEqual([]);
        expect(bob.pc.sendingKinds()).toEqual([]);
      }
    }
    expect(new Set(offerSizes).size).toBe(1);
    expect(alice.pc.transceivers).toHaveLength(2);
    expect(bob.pc.transceivers).toHaveLength(2);
    const received = (pc: FakePeerConnection) =>
      pc.transceivers.filter((transceiver) => transceiver.receiving).map((t) => t.kind);
    expect(received(alice.pc).sort()).toEqual(["audio", "video"]);
    expect(received(bob.pc).sort()).toEqual(["audio", "video"]);
    expect(alice.calls.activeCall?.remoteStream?.getTracks()).toHaveLength(2);
  });

  it("calls that cross end as one call, answered by the smaller peer ID", async () => {
    const { alice, bob, pump } = await pair();
    await alice.calls.startCall(BOB, "audio");
    await bob.calls.startCall(ALICE, "audio");
    await pump();
    expect(alice.calls.activeCall).toMatchObject({ state: "active", direction: "incoming" });
    expect(bob.calls.activeCall).toMatchObject({ state: "active", direction: "outgoing" });
    expect(alice.pc.sendingKinds()).toEqual(["audio"]);
    expect(bob.pc.sendingKinds()).toEqual(["audio"]);
    // Alice's first capture went with her dropped offer.
    expect(alice.media.captured.map((track) => track.readyState)).toEqual(["ended", "live"]);
  });

  it("renegotiations that cross: the smaller peer ID withdraws its own and offers it again after", async () => {
    const { alice, bob, pump } = await pair();
    const aliceOffers = alice.offers.length;
    const bobOffers = bob.offers.length;
    await Promise.all([alice.link.renegotiate(), bob.link.renegotiate()]);
    await pump();
    expect(alice.pc.calls).toContain("setLocalDescription(rollback)");
    expect(bob.pc.calls).not.toContain("setLocalDescription(rollback)");
    // Bob's offer stands (sent again in case Alice dropped it); Alice offers again once stable.
    expect(new Set(bob.offers.slice(bobOffers)).size).toBe(1);
    expect(new Set(alice.offers.slice(aliceOffers)).size).toBe(2);
    expect([alice.pc.signalingState, bob.pc.signalingState]).toEqual(["stable", "stable"]);
    expect([alice.link.isOpen(), bob.link.isOpen()]).toEqual([true, true]);
  });

  it.each([
    {
      name: "Alice's ICE drops alone: her restart follows the answer",
      bobToo: false,
      aliceRestarts: 1,
    },
    {
      name: "both sides' ICE drops: Bob's restart stands and serves Alice too",
      bobToo: true,
      aliceRestarts: 0,
    },
  ])(
    "an ICE restart during the renegotiation of screen sharing: $name",
    async ({ bobToo, aliceRestarts }) => {
      const { alice, bob, pump } = await pair();
      // Descriptions name their certificates and ICE fragments from here on.
      alice.pc.fingerprint = "A1";
      bob.pc.fingerprint = "B1";
      await alice.calls.startCall(BOB, "audio");
      await pump();
      await bob.calls.answerCall();
      await pump();
      await alice.calls.toggleScreenShare();
      expect(alice.pc.signalingState).toBe("have-local-offer");
      alice.pc.iceState("disconnected");
      if (bobToo) bob.pc.iceState("disconnected");
      await vi.advanceTimersByTimeAsync(0);
      // No offer of Alice's replaces the one out.
      expect(alice.pc.calls.filter((call) => call === "createOffer(iceRestart)")).toHaveLength(0);
      await pump();
      const restarts = (side: typeof alice) =>
        side.pc.calls.filter((call) => call === "createOffer(iceRestart)").length;
      expect([restarts(alice), restarts(bob)]).toEqual([aliceRestarts, bobToo ? 1 : 0]);
      expect([alice.pc.signalingState, bob.pc.signalingState]).toEqual(["stable", "stable"]);
      // The screen reaches Bob, and the call goes on.
      expect(alice.pc.sendingKinds().sort()).toEqual(["audio", "video"]);
      expect(bob.calls.activeCall?.remoteStream?.getVideoTracks()).toHaveLength(1);
      expect(bob.calls.activeCall?.remoteIsScreenSharing).toBe(true);
      expect([alice.calls.activeCall?.state, bob.calls.activeCall?.state]).toEqual([
        "active",
        "active",
      ]);
    },
  );

  it("a renegotiation asked for while an offer is out waits for the answer", async () => {
    const { alice, bob, pump } = await pair();
    const before = alice.offers.length;
    await alice.link.renegotiate();
    await alice.link.renegotiate();
    expect(alice.offers.length - before).toBe(1);
    await pump();
    expect(alice.offers.length - before).toBe(2);
    expect(bob.pc.signalingState).toBe("stable");
  });
});
