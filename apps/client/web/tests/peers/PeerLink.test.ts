import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IceServerList } from "../../src/peers/iceServers";
import { PeerLink, type CloseReason } from "../../src/peers/PeerLink";
import type { SignalPayload } from "../../src/relay/relayMessages";
import { captureLog } from "../protocol/logLines";
import { FakePeerConnection } from "./fakeWebRtc";

const REMOTE = "0123456789abcdef".repeat(4);
const PEER8 = "01234567...";

function makeLink(iceServers = new IceServerList()) {
  const signals: SignalPayload[] = [];
  const closes: (CloseReason | null)[] = [];
  const opened = vi.fn();
  const frames: string[] = [];
  const link = new PeerLink(
    REMOTE,
    (payload) => signals.push(payload),
    {
      onOpen: opened,
      onClose: (reason) => closes.push(reason),
      onMessage: (text) => frames.push(text),
    },
    { iceServers, createPeerConnection: FakePeerConnection.create },
  );
  return { link, pc: FakePeerConnection.last(), signals, closes, opened, frames };
}

describe("PeerLink", () => {
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    vi.useFakeTimers();
    FakePeerConnection.reset();
    log = captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  describe("signalling", () => {
    it("offers over a new ordered channel labelled data", async () => {
      const { link, pc, signals } = makeLink();
      await link.createOffer();
      expect(pc.channels.map((c) => [c.label, c.init])).toEqual([["data", { ordered: true }]]);
      expect(pc.calls).toEqual(["createOffer", "setLocalDescription(offer)"]);
      expect(signals).toEqual([{ type: "offer", sdp: "offer-1" }]);
      expect(link.dataChannel).toBe(pc.channels[0]);
    });

    it("answers an offer and applies answers and candidates", async () => {
      const { link, pc, signals } = makeLink();
      await link.handleSignal({ type: "offer", sdp: "remote-offer" });
      expect(pc.calls).toEqual([
        "setRemoteDescription(offer)",
        "createAnswer",
        "setLocalDescription(answer)",
      ]);
      expect(signals).toEqual([{ type: "answer", sdp: "answer-1" }]);
      const candidate = { candidate: "candidate:1", sdpMid: null, sdpMLineIndex: 0 };
      await link.handleSignal({ type: "ice-candidate", ...candidate });
      expect(pc.candidates).toEqual([candidate]);
      // An answer when no offer of this link is out answers someone else's offer.
      await link.handleSignal({ type: "answer", sdp: "late-answer" });
      expect(pc.remoteDescription).toEqual({ type: "offer", sdp: "remote-offer" });
    });

    describe("with several devices behind one peer ID", () => {
      /** A description of a remote end with certificate `fingerprint` and ICE fragment `ufrag`. */
      const sdp = (kind: string, fingerprint: string, ufrag = fingerprint) =>
        `${kind}\na=fingerprint:sha-256 ${fingerprint}\na=ice-ufrag:${ufrag}`;
      const candidate = (ufrag: string) => ({
        type: "ice-candidate" as const,
        candidate: `candidate:1 1 udp 1 127.0.0.1 9 typ host ufrag ${ufrag}`,
        sdpMid: "0",
        sdpMLineIndex: 0,
      });

      it.each([
        {
          name: "the greater certificate keeps its offer and sends it again",
          own: "BB",
          theirs: "AA",
        },
        { name: "the smaller one withdraws its offer and answers", own: "AA", theirs: "BB" },
      ])("crossing offers: $name", async ({ own, theirs }) => {
        const { link, pc, signals } = makeLink();
        pc.fingerprint = own;
        await link.createOffer();
        const ownChannel = link.dataChannel;
        await link.handleSignal({ type: "offer", sdp: sdp("offer", theirs) });
        if (own > theirs) {
          expect(signals.map((signal) => signal.type)).toEqual(["offer", "offer"]);
          expect(pc.remoteDescription).toBeNull();
          expect(link.dataChannel).toBe(ownChannel);
        } else {
          expect(pc.calls.slice(-4)).toEqual([
            "setLocalDescription(rollback)",
            "setRemoteDescription(offer)",
            "createAnswer",
            "setLocalDescription(answer)",
          ]);
          expect(signals.map((signal) => signal.type)).toEqual(["offer", "answer"]);
          expect(link.dataChannel).toBeNull();
        }
      });

      it("keeps to the first remote end: another's answer, offer and candidates are ignored", async () => {
        const { link, pc, closes } = makeLink();
        pc.fingerprint = "CC";
        await link.createOffer();
        await link.handleSignal({ type: "answer", sdp: sdp("answer", "AA") });
        await link.handleSignal({ type: "answer", sdp: sdp("answer", "BB") });
        pc.channels[0]?.open();
        await link.handleSignal({ type: "offer", sdp: sdp("offer", "BB") });
        await link.handleSignal(candidate("BB"));
        await link.handleSignal(candidate("AA"));
        expect(pc.remoteDescription?.sdp).toBe(sdp("answer", "AA"));
        expect(pc.candidates.map((c) => c.candidate)).toEqual([candidate("AA").candidate]);
        // The same end offering again (an ICE restart) is taken.
        await link.handleSignal({ type: "offer", sdp: `${sdp("offer", "AA")}\nrestart` });
        expect(pc.remoteDescription?.type).toBe("offer");
        expect(link.isAlive()).toBe(true);
        expect(closes).toEqual([]);
      });

      it.each([
        { name: "another end's offer after the end it answered", bind: "offer", crossing: null },
        {
          name: "another end's offer after the end that answered it",
          bind: "answer",
          crossing: null,
        },
        { name: "a crossing offer that stands against its own", bind: null, crossing: "DD" },
      ] as { name: string; bind: "offer" | "answer" | null; crossing: string | null }[])(
        "a link that never opened gives way to $name, passing on that offer and each later signal in order",
        async ({ bind, crossing }) => {
          const handed: SignalPayload[] = [];
          const closes: (CloseReason | null)[] = [];
          const link = new PeerLink(
            REMOTE,
            () => undefined,
            {
              onClose: (reason) => closes.push(reason),
              onGiveWay: (payload) => handed.push(payload),
            },
            { iceServers: new IceServerList(), createPeerConnection: FakePeerConnection.create },
          );
          const pc = FakePeerConnection.last();
          pc.fingerprint = "CC";
          if (bind !== "offer") await link.createOffer();
          if (bind !== null) await link.handleSignal({ type: bind, sdp: sdp(bind, "AA") });
          // Another end's answer never ends the link, nor does a crossing offer that loses.
          if (bind !== null) await link.handleSignal({ type: "answer", sdp: sdp("answer", "BB") });
          else await link.handleSignal({ type: "offer", sdp: sdp("offer", "BB") });
          expect(handed).toEqual([]);
          const before = pc.calls.length;
          const offer = { type: "offer" as const, sdp: sdp("offer", crossing ?? "BB") };
          await Promise.all([link.handleSignal(offer), link.handleSignal(candidate("BB"))]);
          expect(handed).toEqual([offer, candidate("BB")]);
          expect(pc.calls.slice(before)).toEqual([]);
          expect(pc.closed).toBe(true);
          expect(link.isAlive()).toBe(false);
          expect(closes).toEqual([]);
        },
      );

      it("an open link whose ICE restart offer crosses another withdraws its own and answers", async () => {
        const handed: SignalPayload[] = [];
        const link = new PeerLink(
          REMOTE,
          () => undefined,
          { onGiveWay: (payload) => handed.push(payload) },
          { iceServers: new IceServerList(), createPeerConnection: FakePeerConnection.create },
        );
        const pc = FakePeerConnection.last();
        pc.fingerprint = "CC";
        await link.handleSignal({ type: "offer", sdp: sdp("offer", "DD") });
        pc.remoteChannel().open();
        pc.iceState("disconnected");
        await link.handleSignal({ type: "offer", sdp: sdp("offer", "DD", "restart") });
        expect(handed).toEqual([]);
        expect(pc.calls).toContain("setLocalDescription(rollback)");
        expect(link.isOpen()).toBe(true);
      });

      it("takes an offer sent again (the same end and ICE session) once", async () => {
        const { link, pc, signals } = makeLink();
        await link.handleSignal({ type: "offer", sdp: sdp("offer", "AA") });
        await link.handleSignal(candidate("AA"));
        await link.handleSignal({ type: "offer", sdp: `${sdp("offer", "AA")}\na=candidate:1` });
        expect(signals.map((signal) => signal.type)).toEqual(["answer"]);
        expect(pc.calls.filter((call) => call === "setRemoteDescription(offer)")).toHaveLength(1);
      });

      it("without an owner that takes over, a link that never opened ignores another end's offer", async () => {
        const { link, pc } = makeLink();
        await link.handleSignal({ type: "offer", sdp: sdp("offer", "AA") });
        await link.handleSignal({ type: "offer", sdp: sdp("offer", "BB") });
        expect(pc.remoteDescription?.sdp).toBe(sdp("offer", "AA"));
        expect(link.isAlive()).toBe(true);
      });
    });

    it("returns a failing signal to its caller", async () => {
      const { link, pc } = makeLink();
      pc.failNext = "setRemoteDescription(offer)";
      await expect(link.handleSignal({ type: "offer", sdp: "x" })).rejects.toThrow(
        "setRemoteDescription(offer) failed",
      );
    });

    it("sends each local candidate, and nothing for the end of candidates", () => {
      const { pc, signals } = makeLink();
      pc.localCandidate({ candidate: "candidate:2", sdpMid: "0", sdpMLineIndex: 0 });
      pc.localCandidate(null);
      expect(signals).toEqual([
        { type: "ice-candidate", candidate: "candidate:2", sdpMid: "0", sdpMLineIndex: 0 },
      ]);
    });

    it("uses the ICE servers known at creation only", () => {
      const servers = new IceServerList();
      makeLink(servers);
      servers.replace([{ urls: "stun:stun.example" }]);
      expect(log.texts("info")).toEqual(["[webrtc] ICE servers updated: 1 server(s)"]);
      const later = makeLink(servers);
      expect(FakePeerConnection.created[0]?.configuration).toEqual({});
      expect(later.pc.configuration).toEqual({ iceServers: [{ urls: "stun:stun.example" }] });
    });

    it("goes on without ICE servers the stack refuses", () => {
      const servers = new IceServerList();
      servers.replace(["not a server"]);
      const configurations: RTCConfiguration[] = [];
      new PeerLink(
        REMOTE,
        () => undefined,
        {},
        {
          iceServers: servers,
          createPeerConnection: (configuration) => {
            configurations.push(configuration);
            if (configuration.iceServers) throw new TypeError("bad ICE server");
            return FakePeerConnection.create(configuration);
          },
        },
      );
      expect(configurations).toEqual([{ iceServers: ["not a server"] }, {}]);
      expect(log.texts("warn")).toEqual([
        "[webrtc] ICE server configuration refused, using none: bad ICE server",
      ]);
    });
  });

  describe("ICE restarts and renegotiations: one queue, offers only from stable", () => {
    /** A description of the remote end "BB" with ICE fragment `ufrag` and session `version`. */
    const remote = (kind: string, ufrag: string, version: number) =>
      `${kind}\no=- 1 ${version} IN IP4 0.0.0.0\na=fingerprint:sha-256 BB\na=ice-ufrag:${ufrag}`;

    /** An open link that answered the remote end's first offer; its own fingerprint is smaller. */
    async function openLink() {
      const made = makeLink();
      made.pc.fingerprint = "AA";
      await made.link.handleSignal({ type: "offer", sdp: remote("offer", "u1", 1) });
      made.pc.remoteChannel().open();
      return { ...made, mark: made.pc.calls.length };
    }

    it("a restart asked for during a renegotiation follows its answer; one offer serves both wishes", async () => {
      const { link, pc, signals, mark } = await openLink();
      await link.renegotiate();
      pc.iceState("disconnected");
      await vi.advanceTimersByTimeAsync(0);
      await link.renegotiate();
      expect(pc.calls.slice(mark)).toEqual(["createOffer", "setLocalDescription(offer)"]);
      expect(pc.signalingState).toBe("have-local-offer");
      await link.handleSignal({ type: "answer", sdp: remote("answer", "u1", 1) });
      expect(pc.calls.slice(mark)).toEqual([
        "createOffer",
        "setLocalDescription(offer)",
        "setRemoteDescription(answer)",
        "createOffer(iceRestart)",
        "setLocalDescription(offer)",
      ]);
      await link.handleSignal({ type: "answer", sdp: remote("answer", "u2", 2) });
      expect(signals.map((signal) => signal.type)).toEqual(["answer", "offer", "offer"]);
      expect(pc.signalingState).toBe("stable");
      expect(log.texts().filter((text) => text.includes("ICE restart"))).toEqual([
        `[webrtc] ICE restart attempt 1/2 for ${PEER8}`,
      ]);
    });

    it("a restart still waiting when the ICE timer fires closes the link with ice-timeout", async () => {
      const { link, pc, closes, signals } = await openLink();
      await link.renegotiate();
      pc.iceState("disconnected");
      await vi.advanceTimersByTimeAsync(29_999);
      expect(closes).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(closes).toEqual(["ice-timeout"]);
      expect(signals.map((signal) => signal.type)).toEqual(["answer", "offer"]);
    });

    it.each([
      { out: "renegotiation", theirs: "restart", then: ["createOffer"] },
      { out: "renegotiation", theirs: "renegotiation", then: ["createOffer(iceRestart)"] },
      { out: "restart", theirs: "renegotiation", then: ["createOffer(iceRestart)"] },
      { out: "restart", theirs: "restart", then: [] },
    ])(
      "own $out withdrawn for a crossing $theirs: what is still wanted follows the answer",
      async ({ out, theirs, then }) => {
        const { link, pc, signals, mark } = await openLink();
        if (out === "renegotiation") await link.renegotiate();
        pc.iceState("disconnected");
        await vi.advanceTimersByTimeAsync(0);
        expect(pc.signalingState).toBe("have-local-offer");
        const ufrag = theirs === "restart" ? "u2" : "u1";
        await link.handleSignal({ type: "offer", sdp: remote("offer", ufrag, 2) });
        const afterAnswer = pc.calls.slice(
          pc.calls.indexOf("setLocalDescription(answer)", mark) + 1,
        );
        expect(afterAnswer.filter((call) => call.startsWith("createOffer"))).toEqual(then);
        expect(pc.calls.slice(mark)).toContain("setLocalDescription(rollback)");
        expect(signals.filter((signal) => signal.type === "answer")).toHaveLength(2);
        expect(link.isOpen()).toBe(true);
      },
    );
  });

  describe("closing", () => {
    it("closes with ice-timeout 30 s after an unanswered offer", async () => {
      const { link, closes } = makeLink();
      await link.createOffer();
      vi.advanceTimersByTime(29_999);
      expect(closes).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(closes).toEqual(["ice-timeout"]);
      expect(log.texts("warn")).toEqual([`[webrtc] ICE timeout for ${PEER8} — closing`]);
    });

    it("keeps a link whose channel opened before the timer", async () => {
      const { link, pc, closes, opened } = makeLink();
      await link.handleSignal({ type: "offer", sdp: "x" });
      pc.remoteChannel().open();
      expect(opened).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(60_000);
      expect(closes).toEqual([]);
      expect(link.isOpen()).toBe(true);
    });

    /** The remote side answers the link's offer out. */
    const answer = (link: PeerLink) => link.handleSignal({ type: "answer", sdp: "answer" });

    it("restarts ICE twice on failure, then closes with ice-failed", async () => {
      const { link, pc, signals, closes } = makeLink();
      await link.createOffer();
      for (let failure = 1; failure <= 3; failure += 1) {
        await answer(link);
        pc.iceState("failed");
        await vi.advanceTimersByTimeAsync(0);
      }
      expect(pc.calls.filter((c) => c === "createOffer(iceRestart)")).toHaveLength(2);
      expect(signals.map((s) => s.type)).toEqual(["offer", "offer", "offer"]);
      expect(closes).toEqual(["ice-failed"]);
      expect(log.texts().filter((t) => t.includes("ICE restart"))).toEqual([
        `[webrtc] ICE restart attempt 1/2 for ${PEER8}`,
        `[webrtc] ICE restart attempt 2/2 for ${PEER8}`,
        `[webrtc] ICE restart exhausted for ${PEER8} — closing`,
      ]);
      expect(link.isAlive()).toBe(false);
    });

    it("counts restarts only since ICE last connected", async () => {
      const { link, pc, closes } = makeLink();
      for (const state of ["failed", "failed", "connected", "failed", "failed"] as const) {
        pc.iceState(state);
        await vi.advanceTimersByTimeAsync(0);
        await answer(link);
      }
      expect(pc.calls.filter((c) => c === "createOffer(iceRestart)")).toHaveLength(4);
      expect(closes).toEqual([]);
    });

    it("restarts on disconnected without a limit and closes when a restart fails", async () => {
      const { link, pc, closes } = makeLink();
      for (let i = 0; i < 3; i += 1) {
        pc.iceState("disconnected");
        await vi.advanceTimersByTimeAsync(0);
        await answer(link);
      }
      expect(pc.calls.filter((c) => c === "createOffer(iceRestart)")).toHaveLength(3);
      expect(closes).toEqual([]);
      pc.failNext = "createOffer(iceRestart)";
      pc.iceState("disconnected");
      await vi.advanceTimersByTimeAsync(0);
      expect(closes).toEqual(["ice-failed"]);
      expect(log.texts("warn")).toEqual([
        `[webrtc] ICE restart failed for ${PEER8}: createOffer(iceRestart) failed`,
      ]);
    });

    it("an ICE restart asked for while its own restart offer is out adds nothing", async () => {
      const { link, pc, signals } = makeLink();
      pc.iceState("disconnected");
      await vi.advanceTimersByTimeAsync(0);
      // The old session fails before the answer to the restart arrives.
      pc.iceState("failed");
      await vi.advanceTimersByTimeAsync(0);
      await answer(link);
      expect(pc.calls.filter((c) => c === "createOffer(iceRestart)")).toHaveLength(1);
      expect(signals.map((s) => s.type)).toEqual(["offer"]);
      expect(pc.signalingState).toBe("stable");
    });

    it("reports a data-channel error with the close that follows", async () => {
      const { link, pc, closes } = makeLink();
      await link.createOffer();
      const channel = pc.channels[0];
      channel?.open();
      channel?.fail();
      channel?.remoteClose();
      expect(closes).toEqual(["data-channel-error"]);
      expect(pc.closed).toBe(true);
    });

    it("reports no reason for an ordinary remote close", async () => {
      const { link, pc, closes } = makeLink();
      await link.createOffer();
      pc.channels[0]?.open();
      pc.channels[0]?.remoteClose();
      expect(closes).toEqual([null]);
    });

    it("close reports nothing; closeWithReason reports exactly once", async () => {
      const quiet = makeLink();
      await quiet.link.createOffer();
      quiet.link.close();
      quiet.pc.channels[0]?.remoteClose();
      vi.advanceTimersByTime(60_000);
      expect(quiet.closes).toEqual([]);
      expect(quiet.pc.closed).toBe(true);

      const told = makeLink();
      await told.link.createOffer();
      told.link.closeWithReason("ice-failed");
      told.link.closeWithReason("ice-timeout");
      told.pc.channels[0]?.remoteClose();
      vi.advanceTimersByTime(60_000);
      expect(told.closes).toEqual(["ice-failed"]);
    });

    it("ignores a replaced channel's open and close but still delivers its frames", async () => {
      const { link, pc, closes, opened, frames } = makeLink();
      const first = pc.remoteChannel();
      await link.createOffer();
      const second = pc.channels[0];
      expect(link.dataChannel).toBe(second);
      first.open();
      first.receive('{"type":"typing","isTyping":true}');
      first.remoteClose();
      expect(opened).not.toHaveBeenCalled();
      expect(closes).toEqual([]);
      expect(frames).toEqual(['{"type":"typing","isTyping":true}']);
      second?.open();
      expect(opened).toHaveBeenCalledTimes(1);
    });

    it("logs a failing onOpen", async () => {
      const pcs = FakePeerConnection;
      const link = new PeerLink(
        REMOTE,
        () => undefined,
        { onOpen: () => Promise.reject(new Error("steps failed")) },
        { iceServers: new IceServerList(), createPeerConnection: pcs.create },
      );
      pcs.last().remoteChannel().open();
      await vi.advanceTimersByTimeAsync(0);
      expect(link.isOpen()).toBe(true);
      expect(log.texts("error")).toEqual(["[webrtc] onOpen error: steps failed"]);
    });
  });

  describe("sending", () => {
    it("drops a frame while the channel is not open, naming its state", async () => {
      const { link, pc } = makeLink();
      link.send("early");
      await link.createOffer();
      link.send("connecting");
      expect(pc.channels[0]?.sent).toEqual([]);
      expect(log.texts("warn")).toEqual([
        `[webrtc] send failed to ${PEER8} — data channel state: null`,
        `[webrtc] send failed to ${PEER8} — data channel state: connecting`,
      ]);
    });

    it("logs a throwing send", async () => {
      const { link, pc } = makeLink();
      await link.createOffer();
      const channel = pc.channels[0];
      channel?.open();
      if (channel) channel.sendError = new Error("queue full");
      expect(() => {
        link.send("x");
      }).not.toThrow();
      expect(log.texts("warn")).toEqual([`[webrtc] send threw for ${PEER8}: queue full`]);
    });

    it.each([
      ["the 256 KiB fallback", null, 262_144],
      ["the transport's own limit", { maxMessageSize: 65_536 }, 65_536],
    ])("never hands the channel a frame above %s", async (_label, sctp, limit) => {
      const { link, pc } = makeLink();
      pc.sctp = sctp;
      await link.createOffer();
      const channel = pc.channels[0];
      channel?.open();
      link.send("x".repeat(limit));
      link.send("é".repeat(limit / 2 + 1));
      expect(channel?.sent.map((t) => t.length)).toEqual([limit]);
      expect(log.texts("warn")).toEqual([
        `[webrtc] frame of ${limit + 2} bytes for ${PEER8} exceeds the data channel limit of ${limit} bytes — dropping`,
      ]);
    });
  });

  describe("waiting for room", () => {
    async function openLink() {
      const made = makeLink();
      await made.link.createOffer();
      const channel = made.pc.channels[0];
      if (!channel) throw new Error("no channel");
      channel.open();
      return { ...made, channel };
    }

    it("wakes each waiter once the queue falls to its mark, the highest first", async () => {
      const { link, channel } = await openLink();
      channel.bufferedAmount = 8_000_000;
      const woken: string[] = [];
      void link.waitForRoom(1_000_000).then((room) => woken.push(`low ${String(room)}`));
      void link.waitForRoom(4_000_000).then((room) => woken.push(`high ${String(room)}`));
      expect(channel.bufferedAmountLowThreshold).toBe(4_000_000);
      channel.drainTo(3_000_000);
      await Promise.resolve();
      expect(woken).toEqual(["high true"]);
      expect(channel.bufferedAmountLowThreshold).toBe(1_000_000);
      channel.drainTo(0);
      await Promise.resolve();
      expect(woken).toEqual(["high true", "low true"]);
      expect(await link.waitForRoom(0)).toBe(true);
    });

    it.each([
      [
        "the link is closed",
        (link: PeerLink) => {
          link.close();
        },
      ],
      [
        "the channel closes",
        (_link: PeerLink, channel: { remoteClose(): void }) => {
          channel.remoteClose();
        },
      ],
    ])("answers false when %s", async (_label, end) => {
      const { link, channel } = await openLink();
      channel.bufferedAmount = 5_000_000;
      const waiting = link.waitForRoom(1_000);
      end(link, channel);
      expect(await waiting).toBe(false);
      expect(await link.waitForRoom(1_000)).toBe(false);
    });
  });
});
