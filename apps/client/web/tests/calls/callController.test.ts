import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { metrics } from "../../src/base/metrics";
import { FakeStorage } from "../fakeStorage";
import { captureLog } from "../protocol/logLines";
import { FakePeerConnection } from "../peers/fakeWebRtc";
import {
  ABOVE_PEER,
  BELOW_PEER,
  callHarness,
  OTHER,
  PEER,
  settle,
  type CallHarness,
} from "./callHarness";

/** The states a row starts from, each reached through the controller's own operations. */
const START = {
  idle: () => Promise.resolve(),
  "outgoing ringing": async (h: CallHarness) => {
    await h.controller.startCall(PEER, "audio");
  },
  "outgoing, capture open": async (h: CallHarness) => {
    h.media.hold = true;
    void h.controller.startCall(PEER, "audio");
    await settle();
  },
  "incoming ringing": async (h: CallHarness) => {
    h.receive(PEER, { type: "call-offer", mediaType: "audio" });
    await settle();
  },
  "answering, capture open": async (h: CallHarness) => {
    h.receive(PEER, { type: "call-offer", mediaType: "audio" });
    h.media.hold = true;
    void h.controller.answerCall();
    await settle();
  },
  "active as caller": async (h: CallHarness) => {
    await h.controller.startCall(PEER, "audio");
    h.receive(PEER, { type: "call-answer", accepted: true });
    await settle();
  },
  "active as callee": async (h: CallHarness) => {
    h.receive(PEER, { type: "call-offer", mediaType: "audio" });
    await h.controller.answerCall();
  },
} satisfies Record<string, (h: CallHarness) => Promise<void>>;

interface Row {
  name: string;
  start: keyof typeof START;
  /** Own peer ID (default: above PEER's). */
  local?: string;
  /** PEER's link: open and proven (default), not open, or open but unproven. */
  peerLink?: "open" | "closed" | "unproven";
  event: (h: CallHarness) => Promise<void> | void;
  /** "none", or "{state} {direction} {first two characters of the peer}". */
  call: string;
  /** Call messages sent by the event, per link. */
  sent?: { peer?: string[]; other?: string[] };
  /** Track kinds on PEER's link after the event. */
  tracks: string[];
  /** Whether the event made PEER's link renegotiate. */
  renegotiated?: boolean;
  /** Whether any capture is still live. */
  capture: boolean;
  error?: string | null;
}

const P = PEER.slice(0, 2);
const REFUSED = "Microphone/camera permission denied";
const FAILED = "Could not access microphone/camera";

const ROWS: Row[] = [
  // starting
  {
    name: "start with the link open",
    start: "idle",
    event: (h) => h.controller.startCall(PEER, "audio"),
    call: `ringing outgoing ${P}`,
    sent: { peer: ["call-offer audio"] },
    tracks: [],
    capture: true,
  },
  {
    name: "start with the link closed",
    start: "idle",
    peerLink: "closed",
    event: (h) => h.controller.startCall(PEER, "video"),
    call: "none",
    tracks: [],
    capture: false,
  },
  {
    name: "start on a link that did not prove its peer",
    start: "idle",
    peerLink: "unproven",
    event: (h) => h.controller.startCall(PEER, "audio"),
    call: "none",
    tracks: [],
    capture: false,
  },
  {
    name: "start refused by the platform",
    start: "idle",
    event: (h) => {
      h.media.failWith = "refused";
      return h.controller.startCall(PEER, "audio");
    },
    call: "none",
    tracks: [],
    capture: false,
    error: REFUSED,
  },
  {
    name: "start failing otherwise",
    start: "idle",
    event: (h) => {
      h.media.failWith = "failed";
      return h.controller.startCall(PEER, "video");
    },
    call: "none",
    tracks: [],
    capture: false,
    error: FAILED,
  },
  // the caller's side
  {
    name: "accepted: the tracks join the link now, and it renegotiates",
    start: "outgoing ringing",
    event: (h) => {
      h.receive(PEER, { type: "call-answer", accepted: true });
    },
    call: `active outgoing ${P}`,
    tracks: ["audio"],
    renegotiated: true,
    capture: true,
  },
  {
    name: "refused by the callee",
    start: "outgoing ringing",
    event: (h) => {
      h.receive(PEER, { type: "call-answer", accepted: false });
    },
    call: "none",
    tracks: [],
    capture: false,
  },
  {
    name: "an answer from another peer",
    start: "outgoing ringing",
    event: (h) => {
      h.receive(OTHER, { type: "call-answer", accepted: true });
    },
    call: `ringing outgoing ${P}`,
    tracks: [],
    capture: true,
  },
  {
    name: "an answer before the own capture ended (no offer out yet)",
    start: "outgoing, capture open",
    event: (h) => {
      h.receive(PEER, { type: "call-answer", accepted: true });
    },
    call: `ringing outgoing ${P}`,
    tracks: [],
    capture: false,
  },
  {
    name: "hang-up during capture: the late capture stops and adds nothing",
    start: "outgoing, capture open",
    event: async (h) => {
      h.controller.endCall();
      h.media.pending[0]?.resolve();
      await settle();
    },
    call: "none",
    tracks: [],
    capture: false,
  },
  // the callee's side
  {
    name: "an incoming offer: nothing captured or sent",
    start: "idle",
    event: (h) => {
      h.receive(PEER, { type: "call-offer", mediaType: "video" });
    },
    call: `ringing incoming ${P}`,
    tracks: [],
    capture: false,
  },
  {
    name: "an offer on a link that did not prove its peer",
    start: "idle",
    peerLink: "unproven",
    event: (h) => {
      h.receive(PEER, { type: "call-offer", mediaType: "audio" });
    },
    call: "none",
    tracks: [],
    capture: false,
  },
  {
    name: "answer",
    start: "incoming ringing",
    event: (h) => h.controller.answerCall(),
    call: `active incoming ${P}`,
    sent: { peer: ["call-answer true"] },
    tracks: ["audio"],
    capture: true,
  },
  {
    name: "answer refused by the platform",
    start: "incoming ringing",
    event: (h) => {
      h.media.failWith = "refused";
      return h.controller.answerCall();
    },
    call: "none",
    sent: { peer: ["call-answer false"] },
    tracks: [],
    capture: false,
    error: REFUSED,
  },
  {
    name: "answer failing otherwise",
    start: "incoming ringing",
    event: (h) => {
      h.media.failWith = "failed";
      return h.controller.answerCall();
    },
    call: "none",
    sent: { peer: ["call-answer false"] },
    tracks: [],
    capture: false,
    error: FAILED,
  },
  {
    name: "decline",
    start: "incoming ringing",
    event: (h) => {
      h.controller.declineCall();
    },
    call: "none",
    sent: { peer: ["call-answer false"] },
    tracks: [],
    capture: false,
  },
  {
    name: "the caller hangs up while this side's capture is open",
    start: "answering, capture open",
    event: async (h) => {
      h.receive(PEER, { type: "call-end" });
      h.media.pending[0]?.resolve();
      await settle();
    },
    call: "none",
    tracks: [],
    capture: false,
  },
  // a third peer
  {
    name: "a third peer rings while this one rings",
    start: "incoming ringing",
    event: (h) => {
      h.receive(OTHER, { type: "call-offer", mediaType: "video" });
    },
    call: `ringing incoming ${P}`,
    sent: { other: ["call-answer false"] },
    tracks: [],
    capture: false,
  },
  {
    name: "a third peer rings during a call",
    start: "active as caller",
    event: (h) => {
      h.receive(OTHER, { type: "call-offer", mediaType: "audio" });
    },
    call: `active outgoing ${P}`,
    sent: { other: ["call-answer false"] },
    tracks: ["audio"],
    capture: true,
  },
  // crossing offers
  {
    name: "crossing offers, own ID greater: the own offer stands, nothing is sent",
    start: "outgoing ringing",
    local: ABOVE_PEER,
    event: (h) => {
      h.receive(PEER, { type: "call-offer", mediaType: "video" });
    },
    call: `ringing outgoing ${P}`,
    tracks: [],
    capture: true,
  },
  {
    name: "crossing offers, own ID smaller: the own offer drops, theirs is answered",
    start: "outgoing ringing",
    local: BELOW_PEER,
    event: (h) => {
      h.receive(PEER, { type: "call-offer", mediaType: "audio" });
    },
    call: `active incoming ${P}`,
    sent: { peer: ["call-answer true"] },
    tracks: ["audio"],
    capture: true,
  },
  // ending
  {
    name: "hang-up",
    start: "active as callee",
    event: (h) => {
      h.controller.endCall();
    },
    call: "none",
    sent: { peer: ["call-end"] },
    tracks: [],
    capture: false,
  },
  {
    name: "call-end from the peer",
    start: "active as caller",
    event: (h) => {
      h.receive(PEER, { type: "call-end" });
    },
    call: "none",
    tracks: [],
    capture: false,
  },
  {
    name: "call-end from another peer",
    start: "active as caller",
    event: (h) => {
      h.receive(OTHER, { type: "call-end" });
    },
    call: `active outgoing ${P}`,
    tracks: ["audio"],
    capture: true,
  },
  {
    name: "the link closes",
    start: "active as callee",
    event: (h) => {
      h.linkOf(PEER).channel.remoteClose();
      h.controller.cleanupForPeer(PEER);
    },
    call: "none",
    tracks: [],
    capture: false,
  },
  // malformed messages
  {
    name: "an offer of another media type",
    start: "idle",
    event: (h) => {
      h.receive(PEER, { type: "call-offer", mediaType: "screen" });
    },
    call: "none",
    tracks: [],
    capture: false,
  },
  {
    name: "an answer whose accepted is not a boolean",
    start: "outgoing ringing",
    event: (h) => {
      h.receive(PEER, { type: "call-answer", accepted: "true" });
    },
    call: `ringing outgoing ${P}`,
    tracks: [],
    capture: true,
  },
];

beforeEach(() => {
  vi.useFakeTimers();
  metrics.load(new FakeStorage());
  captureLog();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("CallController transitions", () => {
  it.each(ROWS)("$start, $name", async (row) => {
    const h = callHarness(row.local ? { local: row.local } : {});
    await h.linkTo(PEER, row.peerLink !== "closed");
    if (row.peerLink === "unproven") h.proven.delete(PEER);
    await h.linkTo(OTHER);
    await START[row.start](h);
    h.clearSent();

    await row.event(h);
    await settle();

    expect(h.callState()).toBe(row.call);
    expect({ peer: h.sent(PEER), other: h.sent(OTHER) }).toEqual({
      peer: row.sent?.peer ?? [],
      other: row.sent?.other ?? [],
    });
    expect(h.tracks()).toEqual(row.tracks);
    expect(h.offers() > 0).toBe(row.renegotiated ?? false);
    expect(h.media.anyLive()).toBe(row.capture);
    expect(h.controller.callError).toBe(row.error ?? null);
    if (row.error) {
      await vi.advanceTimersByTimeAsync(4999);
      expect(h.controller.callError).toBe(row.error);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.controller.callError).toBeNull();
    }
  });
});

describe("CallController messages at the edge", () => {
  it.each([
    { type: "call-offer", mediaType: "screen" },
    { type: "call-offer" },
    { type: "call-answer", accepted: "true" },
    { type: "call-answer", accepted: 1 },
    { type: "screen-share", sharing: "yes" },
    { type: "voice-sdp", sdp: 5, sdpType: "answer" },
    { type: "voice-sdp", sdp: "v=0", sdpType: "pranswer" },
    { type: "voice-ice", candidate: null, mid: "0" },
  ])("drops and counts %j during a call, which goes on unchanged", async (message) => {
    const h = callHarness();
    await h.linkTo(PEER);
    await h.linkTo(OTHER);
    await START["active as caller"](h);
    const before = h.controller.activeCall;
    h.clearSent();
    h.receive(PEER, message);
    await settle();
    expect(h.controller.activeCall).toBe(before);
    expect(h.sent(PEER)).toEqual([]);
    expect(metrics.get("webrtc.rejected")).toBe(1);
  });
});

describe("CallController bot voice connection", () => {
  async function botCall() {
    const h = callHarness();
    await h.linkTo(PEER);
    await h.linkTo(OTHER);
    h.bots.add(PEER);
    await h.controller.startCall(PEER, "audio");
    h.clearSent();
    h.receive(PEER, { type: "call-answer", accepted: true });
    await settle();
    return { h, voice: FakePeerConnection.last() };
  }

  it("offers the bot an audio-only connection of its own; the link carries no media", async () => {
    const { h, voice } = await botCall();
    expect(h.callState()).toBe(`active outgoing ${PEER.slice(0, 2)}`);
    expect(voice.configuration).toEqual({ iceServers: [{ urls: "stun:stun.example:19302" }] });
    expect(voice.sendingKinds()).toEqual(["audio"]);
    expect(h.sent(PEER)).toEqual(["voice-sdp offer"]);
    expect(h.tracks()).toEqual([]);
    expect(h.offers()).toBe(0);
    voice.localCandidate({ candidate: "candidate:9", sdpMid: "0", sdpMLineIndex: 0 });
    expect(h.linkOf(PEER).channel.sentMessages().at(-1)).toEqual({
      type: "voice-ice",
      candidate: "candidate:9",
      mid: "0",
      v: 1,
    });
  });

  it("keeps candidates until the answer, takes voice messages only from the call's peer, ignores offers", async () => {
    const { h, voice } = await botCall();
    h.receive(PEER, { type: "voice-ice", candidate: "candidate:1", mid: 7 });
    h.receive(OTHER, { type: "voice-sdp", sdp: "answer of other", sdpType: "answer" });
    h.receive(OTHER, { type: "voice-ice", candidate: "candidate:2", mid: "0" });
    h.receive(PEER, { type: "voice-sdp", sdp: "offer of bot", sdpType: "offer" });
    await settle();
    expect(voice.remoteDescription).toBeNull();
    expect(voice.candidates).toEqual([]);
    h.receive(PEER, { type: "voice-sdp", sdp: "answer of bot", sdpType: "answer" });
    await settle();
    expect(voice.remoteDescription).toEqual({ type: "answer", sdp: "answer of bot" });
    expect(voice.candidates).toEqual([
      { candidate: "candidate:1", sdpMid: null, sdpMLineIndex: 0 },
    ]);
    h.controller.endCall();
    expect(voice.closed).toBe(true);
    expect(h.media.anyLive()).toBe(false);
  });
});
