import { vi } from "vitest";
import { CallController, type CallHost } from "../../src/calls/CallController";
import { IceServerList } from "../../src/peers/iceServers";
import { PeerLink } from "../../src/peers/PeerLink";
import type { SignalPayload } from "../../src/relay/relayMessages";
import { FakeStorage } from "../fakeStorage";
import { FakeDataChannel, FakePeerConnection } from "../peers/fakeWebRtc";
import { FakeMedia } from "./fakeCapture";

/** The peer the calls are with, and a third one. */
export const PEER = "55".repeat(32);
export const OTHER = "33".repeat(32);
/** Own IDs on either side of PEER's. */
export const BELOW_PEER = "22".repeat(32);
export const ABOVE_PEER = "99".repeat(32);

interface TestLink {
  link: PeerLink;
  pc: FakePeerConnection;
  channel: FakeDataChannel;
  signals: SignalPayload[];
}

/**
 * One call controller over real peer links on fake connections (each answered a remote offer and
 * opened its channel) and fake capture. The links' signals are kept, not delivered.
 */
export function callHarness(options: { local?: string } = {}) {
  FakePeerConnection.reset();
  const local = options.local ?? ABOVE_PEER;
  const media = new FakeMedia();
  const links = new Map<string, TestLink>();
  const proven = new Set<string>();
  const bots = new Set<string>();
  const host: CallHost = {
    link: (peerId) => links.get(peerId)?.link,
    isLinkProven: (peerId) => proven.has(peerId),
    isBot: (peerId) => bots.has(peerId),
    localPeerId: () => local,
    iceConfiguration: () => ({}),
    stunServer: () => Promise.resolve("stun:stun.example:19302"),
  };
  const controller = new CallController(() => host, {
    media: () => media,
    storage: new FakeStorage(),
    createPeerConnection: FakePeerConnection.create,
    now: () => 1000,
  });

  /** A proven link to `peerId`; `open: false` leaves its channel unopened. */
  async function linkTo(peerId: string, open = true): Promise<TestLink> {
    const signals: SignalPayload[] = [];
    const link = new PeerLink(
      peerId,
      (payload) => signals.push(payload),
      {
        onTrack: (event) => {
          controller.handleTrack(peerId, event);
        },
      },
      {
        iceServers: new IceServerList(),
        createPeerConnection: FakePeerConnection.create,
        localPeerId: () => local,
      },
    );
    const pc = FakePeerConnection.last();
    await link.handleSignal({ type: "offer", sdp: `offer of ${peerId.slice(0, 2)}` });
    const channel = pc.remoteChannel();
    if (open) channel.open();
    const entry = { link, pc, channel, signals };
    links.set(peerId, entry);
    proven.add(peerId);
    return entry;
  }

  function linkOf(peerId: string): TestLink {
    const entry = links.get(peerId);
    if (!entry) throw new Error("no link");
    return entry;
  }

  /** A call message from `peerId`, as the dispatcher hands it on. */
  function receive(peerId: string, message: Record<string, unknown> & { type: string }) {
    controller.handleCallSignal(peerId, { v: 1, ...message } as Parameters<
      CallController["handleCallSignal"]
    >[1]);
  }

  /** The call messages sent on `peerId`'s link, shortened to their type and chief value. */
  function sent(peerId: string): string[] {
    return linkOf(peerId)
      .channel.sentMessages()
      .map((message) => {
        const value = message.mediaType ?? message.accepted ?? message.sharing ?? message.sdpType;
        const type = String(message.type);
        return typeof value === "string" || typeof value === "boolean"
          ? `${type} ${String(value)}`
          : type;
      });
  }

  /** Forgets what was sent and signalled so far. */
  function clearSent(): void {
    for (const entry of links.values()) {
      entry.channel.sent.length = 0;
      entry.signals.length = 0;
    }
  }

  /** The kinds of the tracks the peer's link sends now. */
  const tracks = (peerId = PEER) => linkOf(peerId).pc.sendingKinds();
  /** Offers the peer's link made (renegotiations). */
  const offers = (peerId = PEER) =>
    linkOf(peerId).signals.filter((signal) => signal.type === "offer").length;
  const callState = () => {
    const call = controller.activeCall;
    return call ? `${call.state} ${call.direction} ${call.peerId.slice(0, 2)}` : "none";
  };

  return {
    controller,
    media,
    bots,
    proven,
    linkTo,
    linkOf,
    receive,
    sent,
    clearSent,
    tracks,
    offers,
    callState,
  };
}

export type CallHarness = ReturnType<typeof callHarness>;

/** Lets pending promise steps and zero-delay timers run. */
export async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}
