import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AudioDevices, AUDIO_INPUT_KEY, AUDIO_OUTPUT_KEY } from "../../src/calls/audioDevices";
import { metrics } from "../../src/base/metrics";
import { FakeStorage } from "../fakeStorage";
import { captureLog } from "../protocol/logLines";
import { callHarness, OTHER, PEER, settle, type CallHarness } from "./callHarness";
import { FakeMedia, type FakeTrack } from "./fakeCapture";

async function activeCall(mediaType: "audio" | "video"): Promise<CallHarness> {
  const h = callHarness();
  await h.linkTo(PEER);
  await h.linkTo(OTHER);
  await h.controller.startCall(PEER, mediaType);
  h.receive(PEER, { type: "call-answer", accepted: true });
  await settle();
  // The peer answers the renegotiation that put the tracks on the link.
  await h.linkOf(PEER).link.handleSignal({ type: "answer", sdp: "answer of the peer" });
  h.clearSent();
  return h;
}

const localTracks = (h: CallHarness) =>
  (h.controller.activeCall?.localStream?.getTracks() ?? []) as unknown as FakeTrack[];

describe("own media during a call", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    metrics.load(new FakeStorage());
    captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("mute disables the microphone tracks and unmute enables them again", async () => {
    const h = await activeCall("audio");
    h.controller.toggleMute();
    expect(h.controller.activeCall?.isMuted).toBe(true);
    expect(localTracks(h).map((track) => track.enabled)).toEqual([false]);
    h.controller.toggleMute();
    expect(localTracks(h).map((track) => track.enabled)).toEqual([true]);
    expect(h.offers()).toBe(0);
  });

  it("camera off disables it; on again adds a new camera track and renegotiates", async () => {
    const h = await activeCall("video");
    await h.controller.toggleVideo();
    expect(h.controller.activeCall?.isVideoOff).toBe(true);
    expect(h.offers()).toBe(0);
    await h.controller.toggleVideo();
    await settle();
    expect(h.controller.activeCall).toMatchObject({ isVideoOff: false, mediaType: "video" });
    expect(localTracks(h).map((track) => `${track.kind} ${String(track.enabled)}`)).toEqual([
      "audio true",
      "video false",
      "video true",
    ]);
    expect(h.tracks()).toEqual(["audio", "video", "video"]);
    expect(h.offers()).toBe(1);
  });

  it("screen sharing in an audio call adds a video track; stopping leaves its sender empty", async () => {
    const h = await activeCall("audio");
    await h.controller.toggleScreenShare();
    await settle();
    expect(h.controller.activeCall?.isScreenSharing).toBe(true);
    expect(h.tracks()).toEqual(["audio", "video"]);
    expect(h.offers()).toBe(1);
    await h.controller.toggleScreenShare();
    expect(h.tracks()).toEqual(["audio"]);
    expect(h.sent(PEER)).toEqual(["screen-share true", "screen-share false"]);
    expect(h.media.captured.at(-1)?.readyState).toBe("ended");
  });

  it("screen sharing in a video call takes the camera's place; the platform's stop gives it back", async () => {
    const h = await activeCall("video");
    const camera = localTracks(h).find((track) => track.kind === "video");
    await h.controller.toggleScreenShare();
    const screen = h.media.captured.at(-1);
    const videoSender = () =>
      h.linkOf(PEER).pc.transceivers.find((t) => t.kind === "video")?.sender.track;
    expect(videoSender()).toBe(screen);
    expect(h.offers()).toBe(0);
    screen?.end();
    await settle();
    expect(videoSender()).toBe(camera);
    expect(h.controller.activeCall?.isScreenSharing).toBe(false);
    expect(h.sent(PEER)).toEqual(["screen-share true", "screen-share false"]);
  });

  it("a screen capture that ends after the hang-up is stopped and shares nothing", async () => {
    const h = await activeCall("audio");
    h.media.hold = true;
    const sharing = h.controller.toggleScreenShare();
    h.controller.endCall();
    h.media.pending[0]?.resolve();
    await sharing;
    expect(h.media.anyLive()).toBe(false);
    expect(h.tracks()).toEqual([]);
    expect(h.sent(PEER)).toEqual(["call-end"]);
  });

  it("the peer's screen sharing shows only from the call's peer", async () => {
    const h = await activeCall("video");
    h.receive(OTHER, { type: "screen-share", sharing: true });
    expect(h.controller.activeCall?.remoteIsScreenSharing).toBe(false);
    h.receive(PEER, { type: "screen-share", sharing: true });
    expect(h.controller.activeCall?.remoteIsScreenSharing).toBe(true);
  });
});

describe("audio device preferences", () => {
  it("keep the chosen devices under their keys; an empty choice removes the key", () => {
    const storage = new FakeStorage();
    const devices = new AudioDevices(() => null, storage);
    expect([devices.preferredInput(), devices.preferredOutput()]).toEqual([null, null]);
    devices.setPreferredInput("mic-2");
    devices.setPreferredOutput("speaker-3");
    expect(storage.items).toEqual(
      new Map([
        [AUDIO_INPUT_KEY, "mic-2"],
        [AUDIO_OUTPUT_KEY, "speaker-3"],
      ]),
    );
    devices.setPreferredInput("");
    expect(storage.items.has(AUDIO_INPUT_KEY)).toBe(false);
    expect(AUDIO_INPUT_KEY).toBe("hushlane:audioInputDeviceId");
    expect(AUDIO_OUTPUT_KEY).toBe("hushlane:audioOutputDeviceId");
  });

  it("capture the preferred microphone exactly, else any", async () => {
    vi.useFakeTimers();
    captureLog();
    const h = callHarness();
    await h.linkTo(PEER);
    await h.controller.startCall(PEER, "video");
    h.controller.endCall();
    h.controller.devices.setPreferredInput("mic-2");
    await h.controller.startCall(PEER, "audio");
    expect(h.media.requests.map((request) => request.constraints)).toEqual([
      { audio: true, video: true },
      { audio: { deviceId: { exact: "mic-2" } }, video: false },
    ]);
    vi.useRealTimers();
  });

  it("list inputs and outputs after a microphone probe that is stopped at once; nothing on failure", async () => {
    const media = new FakeMedia();
    media.devices = [
      { kind: "audioinput", deviceId: "mic-1", label: "Mic", groupId: "g" },
      { kind: "audiooutput", deviceId: "spk-1", label: "Speaker", groupId: "g" },
      { kind: "videoinput", deviceId: "cam-1", label: "Camera", groupId: "g" },
    ] as MediaDeviceInfo[];
    const devices = new AudioDevices(() => media, new FakeStorage());
    const lists = await devices.list();
    expect(lists.inputs.map((device) => device.deviceId)).toEqual(["mic-1"]);
    expect(lists.outputs.map((device) => device.deviceId)).toEqual(["spk-1"]);
    expect(media.anyLive()).toBe(false);
    media.failWith = "refused";
    expect(await devices.list()).toEqual({ inputs: [], outputs: [] });
  });
});
