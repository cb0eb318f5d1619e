import { utf8ByteLength } from "../protocol/valueChecks";
import type { SignalPayload } from "../relay/relayMessages";
import { log, peerForLog } from "../base/logger";
import type { IceServerList } from "./iceServers";
import type { LinkProof } from "./linkProof";
import {
  createPeerConnection,
  type DataChannelLike,
  type PeerConnectionFactory,
  type PeerConnectionLike,
} from "./webrtc";

/** A link whose data channel has not opened this long after its offer or answer closes. */
export const ICE_TIMEOUT_MS = 30_000;
/** ICE restarts allowed on failure since ICE last connected. */
export const MAX_ICE_RESTARTS = 2;
/** The limit assumed when the stack reports none: Chromium's 256 KiB per message. */
export const FALLBACK_MAX_MESSAGE_SIZE = 262_144;

export type CloseReason = "ice-failed" | "ice-timeout" | "data-channel-error";

/** Callbacks to the link's owner, each optional. */
export interface PeerLinkHandlers {
  onOpen?(): void | Promise<void>;
  onClose?(reason: CloseReason | null): void;
  onMessage?(text: string): void;
  onTrack?(event: RTCTrackEvent): void;
}

export interface PeerLinkDependencies {
  iceServers: IceServerList;
  createPeerConnection?: PeerConnectionFactory;
}

/**
 * One WebRTC peer connection to one remote peer with its single ordered data channel "data".
 * Signals go out through `sendSignal`; the link heals itself by ICE restarts, gives up after two
 * failed ones or when the channel has not opened 30 s after an offer or answer, and tells its
 * owner exactly once, through `onClose`, of every close it did not get from `close`.
 */
export class PeerLink {
  readonly pc: PeerConnectionLike;
  dataChannel: DataChannelLike | null = null;
  /** Whether the other end proved its identity on this link; made when the proof starts. */
  proof: LinkProof | null = null;
  private iceTimer: ReturnType<typeof setTimeout> | null = null;
  private iceRestartCount = 0;
  private closeReason: CloseReason | null = null;
  private closed = false;
  private roomWaiters: RoomWaiter[] = [];

  constructor(
    readonly remotePeerId: string,
    private readonly sendSignal: (payload: SignalPayload) => void,
    private readonly handlers: PeerLinkHandlers,
    dependencies: PeerLinkDependencies,
  ) {
    const create = dependencies.createPeerConnection ?? createPeerConnection;
    this.pc = openPeerConnection(create, dependencies.iceServers.configuration());
    this.pc.onicecandidate = (event) => {
      const { candidate } = event;
      if (!candidate) return;
      this.sendSignal({
        type: "ice-candidate",
        candidate: candidate.candidate,
        sdpMid: candidate.sdpMid,
        sdpMLineIndex: candidate.sdpMLineIndex,
      });
    };
    this.pc.oniceconnectionstatechange = () => {
      this.onIceState(this.pc.iceConnectionState);
    };
    this.pc.ondatachannel = (event) => {
      this.adoptChannel(event.channel);
    };
    this.pc.ontrack = (event) => {
      this.handlers.onTrack?.(event);
    };
  }

  private get peer(): string {
    return peerForLog(this.remotePeerId);
  }

  /** Creates the data channel, makes the offer and sends it, then starts the ICE timer. */
  async createOffer(): Promise<void> {
    this.adoptChannel(this.pc.createDataChannel("data", { ordered: true }));
    const offer = await this.pc.createOffer();
    await this.pc.setLocalDescription(offer);
    this.sendSignal({ type: "offer", sdp: this.pc.localDescription?.sdp ?? "" });
    this.startIceTimer();
  }

  /** Applies a signal of the remote side; failures are returned to the caller. */
  async handleSignal(payload: SignalPayload): Promise<void> {
    switch (payload.type) {
      case "offer": {
        await this.pc.setRemoteDescription({ type: "offer", sdp: payload.sdp });
        const answer = await this.pc.createAnswer();
        await this.pc.setLocalDescription(answer);
        this.sendSignal({ type: "answer", sdp: this.pc.localDescription?.sdp ?? "" });
        this.startIceTimer();
        break;
      }
      case "answer":
        await this.pc.setRemoteDescription({ type: "answer", sdp: payload.sdp });
        break;
      case "ice-candidate":
        await this.pc.addIceCandidate({
          candidate: payload.candidate,
          sdpMid: payload.sdpMid,
          sdpMLineIndex: payload.sdpMLineIndex,
        });
        break;
    }
  }

  /**
   * Sends one text frame on the open channel. A frame larger than the channel's message limit is
   * never handed to it: it is dropped with a warning. Failures are logged, never thrown.
   */
  send(text: string): void {
    const channel = this.dataChannel;
    if (channel?.readyState !== "open") {
      log.webrtc.warn(
        `send failed to ${this.peer} — data channel state: ${channel?.readyState ?? "null"}`,
      );
      return;
    }
    const limit = this.maxMessageSize();
    if (text.length > limit / 3 && utf8ByteLength(text) > limit) {
      log.webrtc.warn(
        `frame of ${utf8ByteLength(text)} bytes for ${this.peer} exceeds the data channel limit of ${limit} bytes — dropping`,
      );
      return;
    }
    try {
      channel.send(text);
    } catch (error) {
      log.webrtc.warn(`send threw for ${this.peer}:`, error);
    }
  }

  /** Bytes queued on the channel and not yet sent; 0 without a channel. */
  get bufferedAmount(): number {
    return this.dataChannel?.bufferedAmount ?? 0;
  }

  /**
   * Resolves true once at most `mark` bytes are queued on the open channel (at once if so now),
   * or false when the channel closes or is replaced first. Senders of many frames await it before
   * each `send`, so the queue stays bounded: Chromium closes a channel whose queue overflows.
   */
  waitForRoom(mark: number): Promise<boolean> {
    const channel = this.dataChannel;
    if (this.closed || channel?.readyState !== "open") return Promise.resolve(false);
    if (channel.bufferedAmount <= mark) return Promise.resolve(true);
    return new Promise((resolve) => {
      this.roomWaiters.push({ channel, mark, resolve });
      this.followWaiters(channel);
    });
  }

  isOpen(): boolean {
    return this.dataChannel?.readyState === "open";
  }

  isAlive(): boolean {
    const state = this.pc.connectionState;
    return !this.closed && state !== "closed" && state !== "failed";
  }

  addTrack(track: MediaStreamTrack, ...streams: MediaStream[]): RTCRtpSender {
    return this.pc.addTrack(track, ...streams);
  }

  removeTrack(sender: RTCRtpSender): void {
    this.pc.removeTrack(sender);
  }

  /** Closes the channel and the connection with every handler detached first: no `onClose`. */
  close(): void {
    this.closed = true;
    this.clearIceTimer();
    this.proof?.dispose();
    const channel = this.dataChannel;
    this.releaseWaiters(() => true);
    if (channel) {
      detachChannel(channel);
      channel.close();
    }
    const { pc } = this;
    pc.onicecandidate = null;
    pc.ontrack = null;
    pc.ondatachannel = null;
    pc.oniceconnectionstatechange = null;
    pc.onnegotiationneeded = null;
    pc.close();
  }

  /** Closes and reports `reason` to the owner, once; a link already closed stays silent. */
  closeWithReason(reason: CloseReason | null): void {
    if (this.closed) return;
    this.closeReason = reason;
    this.close();
    this.handlers.onClose?.(reason);
  }

  /** The largest message the channel takes, in bytes. */
  private maxMessageSize(): number {
    const reported = this.pc.sctp?.maxMessageSize;
    return typeof reported === "number" && reported > 0 ? reported : FALLBACK_MAX_MESSAGE_SIZE;
  }

  /**
   * Takes `channel` as the link's channel, replacing any earlier one. Open, close and error of a
   * replaced channel no longer concern the link; frames it still carries are delivered.
   */
  private adoptChannel(channel: DataChannelLike): void {
    this.dataChannel = channel;
    this.releaseWaiters((waiter) => waiter.channel !== channel);
    channel.onopen = () => {
      if (channel !== this.dataChannel) return;
      this.clearIceTimer();
      try {
        void Promise.resolve(this.handlers.onOpen?.()).catch((error: unknown) => {
          log.webrtc.error("onOpen error:", error);
        });
      } catch (error) {
        log.webrtc.error("onOpen error:", error);
      }
    };
    channel.onclose = () => {
      if (channel !== this.dataChannel) return;
      // The connection goes with its channel: a closed link is never reopened.
      this.closeWithReason(this.closeReason);
    };
    channel.onerror = (event) => {
      if (channel !== this.dataChannel) return;
      log.webrtc.warn(`data channel error for ${this.peer}:`, event);
      this.closeReason ??= "data-channel-error";
    };
    channel.onmessage = (event) => {
      if (typeof event.data === "string") this.handlers.onMessage?.(event.data);
    };
    channel.onbufferedamountlow = () => {
      this.onBufferedAmountLow(channel);
    };
  }

  /** Sets the channel's low mark to the highest mark still awaited on it, so none waits late. */
  private followWaiters(channel: DataChannelLike): void {
    let highest = 0;
    for (const waiter of this.roomWaiters) {
      if (waiter.channel === channel) highest = Math.max(highest, waiter.mark);
    }
    channel.bufferedAmountLowThreshold = highest;
  }

  /** Wakes the waiters of `channel` that now have room. */
  private onBufferedAmountLow(channel: DataChannelLike): void {
    const queued = channel.bufferedAmount;
    this.releaseWaiters((waiter) => waiter.channel === channel && waiter.mark >= queued, true);
    this.followWaiters(channel);
  }

  /** Resolves every waiter `released` picks with `hasRoom` (false: its channel is gone). */
  private releaseWaiters(released: (waiter: RoomWaiter) => boolean, hasRoom = false): void {
    const waiting: RoomWaiter[] = [];
    for (const waiter of this.roomWaiters) {
      if (released(waiter)) waiter.resolve(hasRoom);
      else waiting.push(waiter);
    }
    this.roomWaiters = waiting;
  }

  private onIceState(state: RTCIceConnectionState): void {
    switch (state) {
      case "connected":
      case "completed":
        this.clearIceTimer();
        this.iceRestartCount = 0;
        this.closeReason = null;
        break;
      case "disconnected":
        void this.restartIce();
        break;
      case "failed":
        if (this.iceRestartCount < MAX_ICE_RESTARTS) {
          void this.restartIce();
        } else {
          log.webrtc.warn(`ICE restart exhausted for ${this.peer} — closing`);
          this.closeWithReason("ice-failed");
        }
        break;
      default:
        break;
    }
  }

  private async restartIce(): Promise<void> {
    this.iceRestartCount += 1;
    log.webrtc.info(
      `ICE restart attempt ${this.iceRestartCount}/${MAX_ICE_RESTARTS} for ${this.peer}`,
    );
    try {
      const offer = await this.pc.createOffer({ iceRestart: true });
      await this.pc.setLocalDescription(offer);
      this.sendSignal({ type: "offer", sdp: this.pc.localDescription?.sdp ?? "" });
      this.startIceTimer();
    } catch (error) {
      log.webrtc.warn(`ICE restart failed for ${this.peer}:`, error);
      this.closeWithReason("ice-failed");
    }
  }

  private startIceTimer(): void {
    if (this.closed) return;
    this.clearIceTimer();
    this.iceTimer = setTimeout(() => {
      this.iceTimer = null;
      if (this.isOpen()) return;
      log.webrtc.warn(`ICE timeout for ${this.peer} — closing`);
      this.closeWithReason("ice-timeout");
    }, ICE_TIMEOUT_MS);
  }

  private clearIceTimer(): void {
    if (this.iceTimer !== null) clearTimeout(this.iceTimer);
    this.iceTimer = null;
  }
}

interface RoomWaiter {
  channel: DataChannelLike;
  mark: number;
  resolve: (hasRoom: boolean) => void;
}

function detachChannel(channel: DataChannelLike): void {
  channel.onbufferedamountlow = null;
  channel.onopen = null;
  channel.onclose = null;
  channel.onerror = null;
  channel.onmessage = null;
}

/**
 * The connection with the announced ICE servers. Entries the relay sent are passed on as they
 * came; if the stack refuses them, the link goes on with none rather than not at all.
 */
function openPeerConnection(
  create: PeerConnectionFactory,
  configuration: RTCConfiguration,
): PeerConnectionLike {
  if (!configuration.iceServers) return create(configuration);
  try {
    return create(configuration);
  } catch (error) {
    log.webrtc.warn("ICE server configuration refused, using none:", error);
    return create({});
  }
}
