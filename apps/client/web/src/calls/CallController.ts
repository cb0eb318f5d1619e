import { log, peerForLog } from "../base/logger";
import { ChangeNotifier } from "../base/observableStore";
import {
  createPeerConnection,
  type PeerConnectionFactory,
  type RtpSenderLike,
} from "../peers/webrtc";
import type { CallMessage } from "../protocol/peerMessages";
import { AudioDevices, type DeviceStorage } from "./audioDevices";
import { BotVoice } from "./botVoice";
import {
  callFrame,
  checkCallMessage,
  type CallSignal,
  type MediaType,
  type OutgoingCallMessage,
} from "./callMessages";
import { sendOnLink, stopSending, type CallLink } from "./linkMedia";
import {
  browserMedia,
  captureErrorText,
  MediaCapture,
  stopStream,
  type MediaPlatform,
} from "./mediaCapture";

/** How long a capture failure stays shown. */
export const CALL_ERROR_MS = 5000;

export interface ActiveCall {
  readonly peerId: string;
  readonly state: "ringing" | "active";
  /** As offered; "video" once the camera is added later. */
  readonly mediaType: MediaType;
  readonly direction: "outgoing" | "incoming";
  readonly localStream: MediaStream | null;
  readonly remoteStream: MediaStream | null;
  /** When the call became active (milliseconds). */
  readonly startedAt: number | null;
  readonly isMuted: boolean;
  readonly isVideoOff: boolean;
  readonly isScreenSharing: boolean;
  readonly remoteIsScreenSharing: boolean;
}

/** What the controller uses of the running network session, read at the moment of use. */
export interface CallHost {
  link(peerId: string): CallLink | undefined;
  /** Whether the peer's open link proved that it ends at that peer: calls run on such links only. */
  isLinkProven(peerId: string): boolean;
  /** Whether the peer announced itself as a bot (its calls use the bot voice connection). */
  isBot(peerId: string): boolean;
  localPeerId(): string;
  /** The peer connection configuration of the relay's current ICE servers. */
  iceConfiguration(): RTCConfiguration;
  /** The public STUN server used when the relay announced no ICE servers. */
  stunServer(): Promise<string>;
}

export interface CallEnvironment {
  media?: () => MediaPlatform | null;
  storage?: DeviceStorage;
  createPeerConnection?: PeerConnectionFactory;
  now?: () => number;
}

/** The media this call put on one link: the link and the senders of its tracks. */
interface LinkSending {
  link: CallLink;
  senders: RtpSenderLike[];
}

/**
 * At most one voice or video call, with one peer over the open, proven link both share. Call
 * control travels as call messages on the data channel; the media travel on the link's own
 * connection, and only once both sides said yes: the caller's tracks join the link when an
 * accepting "call-answer" arrives, the callee's when its user answers. Any end (hang-up,
 * decline, refusal, a failed capture, the link removed) takes the call's tracks off the link and
 * stops the capture; a capture that ends after the call did is stopped and used for nothing.
 * `activeCall` and `callError` are observed through `changes`.
 */
export class CallController {
  readonly changes = new ChangeNotifier();
  readonly devices: AudioDevices;
  private call: ActiveCall | null = null;
  private error: string | null = null;
  private errorTimer: ReturnType<typeof setTimeout> | null = null;
  /** Grows with every new call and every clean-up: work begun for an older value is stale. */
  private generation = 0;
  /** The generation whose capture is under way, so that a second press does nothing. */
  private capturing: number | null = null;
  private sending: LinkSending | null = null;
  private screenTrack: MediaStreamTrack | null = null;
  private savedCameraTrack: MediaStreamTrack | null = null;
  private bot: BotVoice | null = null;
  private readonly capture: MediaCapture;
  private readonly media: () => MediaPlatform | null;
  private readonly now: () => number;

  constructor(
    private readonly host: () => CallHost | null,
    private readonly env: CallEnvironment = {},
  ) {
    this.media = env.media ?? browserMedia;
    this.devices = new AudioDevices(this.media, env.storage);
    this.capture = new MediaCapture(this.media, () => this.devices.preferredInput());
    this.now = env.now ?? Date.now;
  }

  get activeCall(): ActiveCall | null {
    return this.call;
  }

  /** The last capture failure's text, for 5000 ms after it happened. */
  get callError(): string | null {
    return this.error;
  }

  // --- the user's operations ---------------------------------------------------------------

  /** Rings the peer, when no call exists and the peer's link is open and proven. */
  async startCall(peerId: string, mediaType: MediaType): Promise<void> {
    if (this.call || !this.linkReady(peerId)) return;
    this.setError(null);
    const generation = this.begin({ ...newCall(peerId, mediaType), direction: "outgoing" });
    this.capturing = generation;
    try {
      const stream = await this.capture.call(mediaType);
      if (!this.current(generation)) {
        stopStream(stream);
        return;
      }
      this.update({ localStream: stream });
      this.send(peerId, { type: "call-offer", mediaType });
      log.webrtc.info(`started ${mediaType} call with ${peerForLog(peerId)}`);
    } catch (error) {
      if (!this.current(generation)) return;
      log.webrtc.error("failed to start call:", error);
      this.cleanup();
      this.setError(captureErrorText(error));
    } finally {
      if (this.capturing === generation) this.capturing = null;
    }
  }

  /** Answers the ringing incoming call: captures, puts the tracks on the link, says yes. */
  async answerCall(): Promise<void> {
    const call = this.call;
    if (call?.state !== "ringing" || call.direction !== "incoming") return;
    if (!this.linkReady(call.peerId) || this.capturing === this.generation) return;
    const generation = this.generation;
    this.capturing = generation;
    const { peerId, mediaType } = call;
    try {
      const stream = await this.capture.call(mediaType);
      const link = this.host()?.link(peerId);
      if (!this.current(generation) || !link?.isOpen()) {
        stopStream(stream);
        if (this.current(generation)) this.cleanup();
        return;
      }
      this.update({ localStream: stream });
      await this.sendTracks(generation, link, stream.getTracks(), stream);
      if (!this.current(generation)) return;
      this.receiveFrom(link);
      this.update({ state: "active", startedAt: this.now() });
      this.send(peerId, { type: "call-answer", accepted: true });
      log.webrtc.info(`answered ${mediaType} call from ${peerForLog(peerId)}`);
    } catch (error) {
      if (!this.current(generation)) return;
      log.webrtc.error("failed to answer call:", error);
      this.send(peerId, { type: "call-answer", accepted: false });
      this.cleanup();
      this.setError(captureErrorText(error));
    } finally {
      if (this.capturing === generation) this.capturing = null;
    }
  }

  /** Declines the ringing call. */
  declineCall(): void {
    const call = this.call;
    if (call?.state !== "ringing") return;
    this.send(call.peerId, { type: "call-answer", accepted: false });
    this.cleanup();
  }

  /** Hangs up (a call whose offer is not out yet ends without a message). */
  endCall(): void {
    const call = this.call;
    if (!call) return;
    if (call.direction === "incoming" || call.localStream) {
      this.send(call.peerId, { type: "call-end" });
    }
    this.cleanup();
  }

  toggleMute(): void {
    const call = this.call;
    if (!call?.localStream) return;
    const isMuted = !call.isMuted;
    for (const track of call.localStream.getAudioTracks()) track.enabled = !isMuted;
    this.update({ isMuted });
  }

  /**
   * Turns the own camera off (its tracks disabled, nothing renegotiated) or on: a new camera
   * track joins the local stream and, in an active call, the link, which is renegotiated.
   */
  async toggleVideo(): Promise<void> {
    const call = this.call;
    if (!call?.localStream || !this.host()?.link(call.peerId)) return;
    const liveVideo = call.localStream.getVideoTracks().some((track) => track.enabled);
    if (!call.isVideoOff && liveVideo) {
      for (const track of call.localStream.getVideoTracks()) track.enabled = false;
      this.update({ isVideoOff: true });
      return;
    }
    const generation = this.generation;
    try {
      const camera = await this.capture.camera();
      const track = camera.getVideoTracks()[0];
      const stream = this.call?.localStream;
      if (!this.current(generation) || !track || !stream) {
        stopStream(camera);
        return;
      }
      stream.addTrack(track);
      if (this.call?.state === "active") {
        const link = this.host()?.link(call.peerId);
        if (link) {
          await this.sendTracks(generation, link, [track], stream);
          if (!this.current(generation)) return;
          await link.renegotiate();
        }
      }
      if (this.current(generation)) this.update({ isVideoOff: false, mediaType: "video" });
    } catch (error) {
      log.webrtc.error("failed to re-enable video:", error);
    }
  }

  /** Starts or stops sending the own screen in place of (or beside) the camera. */
  async toggleScreenShare(): Promise<void> {
    const call = this.call;
    if (call?.state !== "active") return;
    const link = this.host()?.link(call.peerId);
    if (!link) return;
    if (this.screenTrack) {
      this.stopScreenShare(call.peerId);
      return;
    }
    const generation = this.generation;
    try {
      const display = await this.capture.screen();
      const screen = display.getVideoTracks()[0];
      // A second press while the first capture was open may have started sharing meanwhile.
      if (!this.current(generation) || !screen || this.isSharingScreen()) {
        stopStream(display);
        return;
      }
      this.screenTrack = screen;
      screen.onended = () => {
        if (this.screenTrack === screen) this.stopScreenShare(call.peerId);
      };
      const camera = this.sending?.senders.find((sender) => sender.track?.kind === "video");
      if (camera) {
        this.savedCameraTrack = camera.track;
        await camera.replaceTrack(screen);
      } else {
        await this.sendTracks(generation, link, [screen], display);
        if (!this.current(generation)) return;
        await link.renegotiate();
      }
      if (!this.current(generation)) return;
      this.send(call.peerId, { type: "screen-share", sharing: true });
      this.update({ isScreenSharing: true });
      log.webrtc.info("started screen sharing");
    } catch (error) {
      log.webrtc.error("failed to start screen sharing:", error);
    }
  }

  private isSharingScreen(): boolean {
    return this.screenTrack !== null;
  }

  private stopScreenShare(peerId: string): void {
    const screen = this.screenTrack;
    if (!screen) return;
    screen.onended = null;
    screen.stop();
    this.screenTrack = null;
    const sender = this.sending?.senders.find((candidate) => candidate.track === screen);
    void sender?.replaceTrack(this.savedCameraTrack).catch((error: unknown) => {
      log.webrtc.warn("failed to restore the camera after screen sharing:", error);
    });
    this.savedCameraTrack = null;
    this.send(peerId, { type: "screen-share", sharing: false });
    this.update({ isScreenSharing: false });
    log.webrtc.info("stopped screen sharing");
  }

  // --- from the network session ------------------------------------------------------------

  /** A call message of `peerId` as the dispatcher handed it on; its fields are checked here. */
  handleCallSignal(peerId: string, message: CallMessage): void {
    const signal = checkCallMessage(peerId, message);
    if (signal) this.receive(peerId, signal);
  }

  private receive(peerId: string, signal: CallSignal): void {
    const call = this.call;
    const withPeer = call?.peerId === peerId;
    switch (signal.type) {
      case "voice-sdp":
        if (signal.sdpType === "answer" && this.bot?.peerId === peerId) {
          this.bot.acceptAnswer(signal.sdp).catch((error: unknown) => {
            log.webrtc.error("failed to set bot voice answer:", error);
          });
        }
        return;
      case "voice-ice":
        if (this.bot?.peerId === peerId) {
          this.bot.addCandidate(signal.candidate, signal.mid).catch((error: unknown) => {
            log.webrtc.error("failed to add bot voice ICE candidate:", error);
          });
        }
        return;
      case "call-offer":
        this.offered(peerId, signal.mediaType);
        return;
      case "call-answer":
        if (!withPeer) return;
        if (signal.accepted) void this.accepted(peerId);
        else this.cleanup();
        return;
      case "call-end":
        if (withPeer) this.cleanup();
        return;
      case "screen-share":
        if (withPeer) this.update({ remoteIsScreenSharing: signal.sharing });
        return;
    }
  }

  /**
   * An offer rings when no call exists. Two offers that cross (each side rang the other) end
   * as one call: the greater peer ID's offer stands, the other side drops its own and answers,
   * its user having asked for this call. Any other offer is told busy.
   */
  private offered(peerId: string, mediaType: MediaType): void {
    const call = this.call;
    if (!call) {
      if (!this.linkReady(peerId)) {
        log.webrtc.warn(`ignored a call offer from ${peerForLog(peerId)} without a proven link`);
        return;
      }
      this.begin({ ...newCall(peerId, mediaType), direction: "incoming" });
      return;
    }
    const crossing =
      call.peerId === peerId && call.direction === "outgoing" && call.state === "ringing";
    if (!crossing) {
      this.send(peerId, { type: "call-answer", accepted: false });
      return;
    }
    const localPeerId = this.host()?.localPeerId() ?? "";
    if (localPeerId > peerId) return;
    log.webrtc.info(`call offers crossed with ${peerForLog(peerId)} — answering theirs`);
    this.cleanup();
    this.begin({ ...newCall(peerId, mediaType), direction: "incoming" });
    void this.answerCall();
  }

  /** The callee said yes: the own tracks join the link (or the bot's connection) now. */
  private async accepted(peerId: string): Promise<void> {
    const call = this.call;
    // Only the call this side offered, once its capture is done and the offer sent.
    if (call?.direction !== "outgoing" || call.state !== "ringing" || !call.localStream) return;
    const generation = this.generation;
    this.update({ state: "active", startedAt: this.now() });
    const host = this.host();
    const link = host?.link(peerId);
    if (!host || !link) return;
    if (host.isBot(peerId)) {
      await this.startBotVoice(generation, host, peerId, call.localStream);
      return;
    }
    try {
      await this.sendTracks(generation, link, call.localStream.getTracks(), call.localStream);
      if (!this.current(generation)) return;
      this.receiveFrom(link);
      await link.renegotiate();
    } catch (error) {
      log.webrtc.error("call renegotiation failed:", error);
    }
  }

  private async startBotVoice(
    generation: number,
    host: CallHost,
    peerId: string,
    stream: MediaStream,
  ): Promise<void> {
    try {
      const configuration = host.iceConfiguration();
      const iceServers = configuration.iceServers?.length
        ? configuration
        : { iceServers: [{ urls: await host.stunServer() }] };
      if (!this.current(generation)) return;
      const bot = new BotVoice(peerId, iceServers, {
        createPeerConnection: this.env.createPeerConnection ?? createPeerConnection,
        send: (message) => {
          this.send(peerId, message);
        },
        onTrack: (event) => {
          this.handleTrack(peerId, event);
        },
      });
      this.bot = bot;
      await bot.start(stream);
    } catch (error) {
      log.webrtc.error("bot voice PC setup failed:", error);
    }
  }

  /**
   * A track of the peer's link (or of the bot's connection) joins the call's remote stream: the
   * event's first stream when the call has none yet, else the one it has.
   */
  handleTrack(peerId: string, event: RTCTrackEvent): void {
    const call = this.call;
    if (call?.peerId !== peerId) return;
    this.addRemoteTrack(event.track, event.streams[0]);
  }

  private addRemoteTrack(track: MediaStreamTrack, given?: MediaStream): void {
    const stream = this.call?.remoteStream ?? given ?? this.media()?.newStream([]);
    if (!stream) return;
    if (!stream.getTracks().includes(track)) stream.addTrack(track);
    this.update({ remoteStream: stream });
  }

  /**
   * Takes the receiving tracks of the link's media sections into the remote stream. Sections an
   * earlier call left on the link fire no new track event when the peer sends into them again;
   * their tracks are the same objects, muted while nothing arrives.
   */
  private receiveFrom(link: CallLink): void {
    const tracks = link.pc
      .getTransceivers()
      .filter((transceiver) => transceiver.mid !== null && transceiver.direction !== "stopped")
      .map((transceiver) => transceiver.receiver.track);
    for (const track of tracks) this.addRemoteTrack(track);
  }

  /** The peer's link went (closed, the peer left, the node changed, the session stopped). */
  cleanupForPeer(peerId: string): void {
    if (this.call?.peerId === peerId) this.cleanup();
  }

  /** The session stops: the call ends without a message and the error strip goes. */
  stop(): void {
    this.cleanup();
    this.setError(null);
  }

  // --- internals ---------------------------------------------------------------------------

  private linkReady(peerId: string): boolean {
    const host = this.host();
    return host?.link(peerId)?.isOpen() === true && host.isLinkProven(peerId);
  }

  private current(generation: number): boolean {
    return this.call !== null && this.generation === generation;
  }

  private begin(call: ActiveCall): number {
    this.generation += 1;
    this.call = call;
    this.changes.notify();
    return this.generation;
  }

  private update(change: Partial<ActiveCall>): void {
    if (!this.call) return;
    this.call = { ...this.call, ...change };
    this.changes.notify();
  }

  /** Puts tracks on the link, remembering their senders for the clean-up. */
  private async sendTracks(
    generation: number,
    link: CallLink,
    tracks: readonly MediaStreamTrack[],
    stream: MediaStream,
  ): Promise<void> {
    if (this.sending?.link !== link) this.sending = { link, senders: [] };
    const sending = this.sending;
    for (const track of tracks) {
      const sender = await sendOnLink(link, track, stream);
      sending.senders.push(sender);
      // Ended meanwhile: the clean-up already ran, so this sender is taken off at once.
      if (!this.current(generation)) stopSending(link, [sender]);
    }
  }

  /** Sends a call message on the peer's link when it is open. */
  private send(peerId: string, message: OutgoingCallMessage): void {
    const link = this.host()?.link(peerId);
    if (link?.isOpen()) link.send(callFrame(message));
  }

  /** The end of every call: capture stopped, tracks off the link, bot connection closed. */
  private cleanup(): void {
    const call = this.call;
    this.generation += 1;
    stopStream(call?.localStream ?? null);
    if (this.screenTrack) {
      this.screenTrack.onended = null;
      this.screenTrack.stop();
    }
    this.screenTrack = null;
    this.savedCameraTrack = null;
    if (this.sending) stopSending(this.sending.link, this.sending.senders);
    this.sending = null;
    this.bot?.close();
    this.bot = null;
    this.call = null;
    if (call) this.changes.notify();
  }

  /** Shows `text` for 5000 ms (null: shows nothing). */
  private setError(text: string | null): void {
    if (this.errorTimer !== null) clearTimeout(this.errorTimer);
    this.errorTimer = null;
    if (this.error !== text) {
      this.error = text;
      this.changes.notify();
    }
    if (text === null) return;
    this.errorTimer = setTimeout(() => {
      this.errorTimer = null;
      this.error = null;
      this.changes.notify();
    }, CALL_ERROR_MS);
  }
}

function newCall(peerId: string, mediaType: MediaType): Omit<ActiveCall, "direction"> {
  return {
    peerId,
    state: "ringing",
    mediaType,
    localStream: null,
    remoteStream: null,
    startedAt: null,
    isMuted: false,
    isVideoOff: false,
    isScreenSharing: false,
    remoteIsScreenSharing: false,
  };
}
