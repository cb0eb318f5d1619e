import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CallController } from "../../src/calls/CallController";
import { FakeStorage } from "../fakeStorage";
import { captureLog } from "../protocol/logLines";
import { LOCAL, LOW, peer, sessionHarness, settle } from "../peers/sessionHarness";
import type { FakeRelaySocket } from "../relay/fakeRelaySocket";
import { FakeMedia } from "./fakeCapture";

type Harness = ReturnType<typeof sessionHarness>;

/**
 * Every way a session removes a link ends the call on it: the capture stops and the tracks
 * leave the connection, without a message.
 */
describe("a call and the removal of its link", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each<[string, (h: Harness, socket: FakeRelaySocket) => void]>([
    [
      "the channel closes",
      (h) => {
        h.channelOf(h.pc(0)).remoteClose();
      },
    ],
    [
      "the peer leaves the relay",
      (_h, socket) => {
        socket.receive({ type: "peer-left", peerId: LOW });
      },
    ],
    [
      "the node changes",
      (h) => {
        h.session.switchNode("wss://other.example");
      },
    ],
    [
      "the session stops",
      (h) => {
        h.session.stop();
      },
    ],
  ])("%s", async (_name, remove) => {
    const media = new FakeMedia();
    let h: Harness | null = null;
    const calls = new CallController(
      () =>
        h && {
          link: (peerId) => h?.session.peerLink(peerId),
          isLinkProven: () => true,
          isBot: () => false,
          localPeerId: () => LOCAL,
          iceConfiguration: () => ({}),
          stunServer: () => Promise.resolve("stun:stun.example:19302"),
        },
      { media: () => media, storage: new FakeStorage() },
    );
    h = sessionHarness({
      features: {
        callSignal: (peerId, message) => {
          calls.handleCallSignal(peerId, message);
        },
        linkClosed: (peerId) => {
          calls.cleanupForPeer(peerId);
        },
        stop: () => {
          calls.stop();
        },
      },
    });
    const socket = await h.startConnected();
    socket.receive({ type: "peer-list", peers: [peer(LOW)] });
    await settle();
    const channel = h.channelOf(h.pc(0));
    channel.open();
    await settle();
    await calls.startCall(LOW, "audio");
    channel.receive('{"type":"call-answer","accepted":true,"v":1}');
    await settle();
    expect(calls.activeCall?.state).toBe("active");
    expect(h.pc(0).sendingKinds()).toEqual(["audio"]);
    const sentBefore = channel.sent.length;

    remove(h, socket);
    await settle();

    expect(calls.activeCall).toBeNull();
    expect(media.anyLive()).toBe(false);
    expect(h.pc(0).sendingKinds()).toEqual([]);
    expect(channel.sent.length).toBe(sentBefore);
  });
});
