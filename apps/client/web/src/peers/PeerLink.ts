import { exceedsUtf8Bytes, utf8ByteLength } from "../protocol/valueChecks";
import type { SignalPayload } from "../relay/relayMessages";
import { log, peerForLog } from "../base/logger";
import type { IceServerList } from "./iceServers";
import { sdpFingerprint, type LinkProof } from "./linkProof";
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
  /** The link gave way to another remote end: this signal (and each later one) is for a new link. */
  onGiveWay?(payload: SignalPayload): void;
}

export interface PeerLinkDependencies {
  iceServers: IceServerList;
  createPeerConnection?: PeerConnectionFactory;
  /** The own peer ID ("" while unknown): settles offers that cross on an open link. */
  localPeerId?: () => string;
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
  /** The certificate fingerprint of the remote end whose description this link applied. */
  private remoteEndpoint: string | null = null;
  /** This side's offer is out and no answer applied yet. */
  private awaitingAnswer = false;
  private signals: Promise<void> = Promise.resolve();
  /** The link closed for another remote end's offer; signals go on to its owner. */
  private gaveWay = false;
  /** A renegotiation was asked for and has not been offered yet. */
  private renegotiationWanted = false;
  /** The offer out is a renegotiation (made again if it has to be withdrawn). */
  private renegotiating = false;
  /** An ICE restart was asked for and has not been offered yet. */
  private iceRestartWanted = false;
  /** The offer out restarts ICE (made again if it has to be withdrawn). */
  private restartingIce = false;
  private readonly localPeerId: () => string;

  constructor(
    readonly remotePeerId: string,
    private readonly sendSignal: (payload: SignalPayload) => void,
    private readonly handlers: PeerLinkHandlers,
    dependencies: PeerLinkDependencies,
  ) {
    const create = dependencies.createPeerConnection ?? createPeerConnection;
    this.localPeerId = dependencies.localPeerId ?? (() => "");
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
  createOffer(): Promise<void> {
    return this.inTurn(() => this.makeOffer());
  }

  private async makeOffer(): Promise<void> {
    this.adoptChannel(this.pc.createDataChannel("data", { ordered: true }));
    const offer = await this.pc.createOffer();
    await this.pc.setLocalDescription(offer);
    this.awaitingAnswer = true;
    this.sendSignal({ type: "offer", sdp: this.pc.localDescription?.sdp ?? "" });
    this.startIceTimer();
  }

  /** Whether the link has applied a description of a remote end other than `sdp`'s. */
  boundElsewhere(sdp: string): boolean {
    const endpoint = sdpFingerprint(sdp);
    return this.remoteEndpoint !== null && endpoint !== null && endpoint !== this.remoteEndpoint;
  }

  /**
   * Applies a signal of the remote side; failures are returned to the caller. The relay sends
   * the signals of every device of an identity, so a link keeps to the one remote end whose
   * description it applied first (told by its certificate fingerprint): answers of another end,
   * and candidates of another ICE session, are ignored, and so are offers of another end once
   * the channel is open. Two offers that cross are settled the same way on both sides: the offer
   * of the greater fingerprint stands (and is sent again, in case the other side dropped it), the
   * other side withdraws its own and answers.
   *
   * A link whose channel never opened gives way, if its owner takes over (`onGiveWay`), to an
   * offer of another end (the end it answered went away) and to a crossing offer that stands: it
   * closes without `onClose` and hands that offer, and every signal that reaches it later, to the
   * owner in their order, for a fresh connection. (A connection that withdrew its own offer may
   * never gather candidates for its answer.)
   */
  handleSignal(payload: SignalPayload): Promise<void> {
    return this.inTurn(async () => {
      const owner = this.handlers;
      if (this.gaveWay && owner.onGiveWay) {
        owner.onGiveWay(payload);
        return;
      }
      const yields =
        payload.type === "offer" && owner.onGiveWay ? this.yieldsTo(payload.sdp) : null;
      if (yields !== null) {
        log.webrtc.info(`link to ${this.peer} never opened — ${yields}`);
        this.gaveWay = true;
        this.close();
        owner.onGiveWay?.(payload);
        return;
      }
      await this.applySignal(payload);
    });
  }

  /** Why an offer in `sdp` ends this link that never opened, or null when it does not. */
  private yieldsTo(sdp: string): string | null {
    if (this.closed || this.isOpen()) return null;
    if (this.boundElsewhere(sdp)) return "giving way to another device";
    if (this.awaitingAnswer && !this.ownOfferStands(sdp)) return "answering the crossing offer";
    return null;
  }

  /**
   * Whether this side's offer out stands against the crossing offer in `sdp`. On an open link
   * (a renegotiation or an ICE restart) the greater peer ID's offer stands; before, or while the
   * own ID is unknown, the greater certificate fingerprint's.
   */
  private ownOfferStands(sdp: string): boolean {
    const localPeerId = this.localPeerId();
    if (this.isOpen() && localPeerId !== "") return localPeerId > this.remotePeerId;
    const own = sdpFingerprint(this.pc.localDescription?.sdp);
    const theirs = sdpFingerprint(sdp);
    return own !== null && theirs !== null && own > theirs;
  }

  /**
   * Whether `sdp` is the offer already applied (sent again, perhaps with the candidates gathered
   * since): the same end, ICE session and session version. A renegotiation raises the version.
   */
  private isAppliedOffer(sdp: string): boolean {
    const applied = this.pc.remoteDescription;
    if (applied?.type !== "offer") return false;
    if (applied.sdp === sdp) return true;
    const ufrag = iceUfrag(sdp);
    return (
      ufrag !== undefined &&
      ufrag === iceUfrag(applied.sdp) &&
      sdpFingerprint(sdp) === sdpFingerprint(applied.sdp) &&
      sessionVersion(sdp) === sessionVersion(applied.sdp)
    );
  }

  /**
   * Offers the connection's current media to the other side, in turn with every other step of
   * negotiation and only from the "stable" state: asked for while an offer or answer is under
   * way, it follows once the link is stable again. A link that is not open offers nothing.
   * ICE restarts take the same way (`onIceState`); one offer serves both when both wait.
   */
  renegotiate(): Promise<void> {
    this.renegotiationWanted = true;
    return this.inTurn(() => this.offerIfStable());
  }

  /** Makes the offer that waits, if any, once the link is stable. */
  private async offerIfStable(): Promise<void> {
    if (this.closed || !this.isOpen()) this.renegotiationWanted = false;
    if (this.closed) this.iceRestartWanted = false;
    const wanted = this.renegotiationWanted || this.iceRestartWanted;
    if (!wanted || this.pc.signalingState !== "stable") return;
    const iceRestart = this.iceRestartWanted;
    const renegotiation = this.renegotiationWanted;
    this.renegotiationWanted = false;
    this.iceRestartWanted = false;
    try {
      const offer = await this.pc.createOffer(iceRestart ? { iceRestart: true } : undefined);
      await this.pc.setLocalDescription(offer);
    } catch (error) {
      if (!iceRestart) throw error;
      log.webrtc.warn(`ICE restart failed for ${this.peer}:`, error);
      this.closeWithReason("ice-failed");
      return;
    }
    this.awaitingAnswer = true;
    this.renegotiating = renegotiation;
    this.restartingIce = iceRestart;
    this.sendSignal({ type: "offer", sdp: this.pc.localDescription?.sdp ?? "" });
    if (iceRestart) this.startIceTimer();
  }

  /**
   * Runs one step of negotiation after those before it (own offers and received signals alike),
   * so each sees the state the one before it left.
   */
  private inTurn(step: () => Promise<void>): Promise<void> {
    const done = this.signals.then(step);
    this.signals = done.catch(() => undefined);
    return done;
  }

  private async applySignal(payload: SignalPayload): Promise<void> {
    switch (payload.type) {
      case "offer":
        await this.takeOffer(payload.sdp);
        break;
      case "answer": {
        if (!this.awaitingAnswer || this.boundElsewhere(payload.sdp)) {
          log.webrtc.debug(`ignored an answer for ${this.peer} that answers no offer of this link`);
          return;
        }
        await this.pc.setRemoteDescription({ type: "answer", sdp: payload.sdp });
        this.awaitingAnswer = false;
        this.renegotiating = false;
        this.restartingIce = false;
        this.remoteEndpoint = sdpFingerprint(payload.sdp);
        await this.offerIfStable();
        break;
      }
      case "ice-candidate": {
        const remote = this.pc.remoteDescription?.sdp;
        if (remote === undefined || !candidateBelongs(payload.candidate, remote)) {
          log.webrtc.debug(`ignored a candidate for ${this.peer} of another session`);
          return;
        }
        await this.pc.addIceCandidate({
          candidate: payload.candidate,
          sdpMid: payload.sdpMid,
          sdpMLineIndex: payload.sdpMLineIndex,
        });
        break;
      }
    }
  }

  private async takeOffer(sdp: string): Promise<void> {
    if (this.boundElsewhere(sdp)) {
      log.webrtc.debug(`ignored an offer for ${this.peer} from another device`);
      return;
    }
    if (this.isAppliedOffer(sdp)) return;
    if (this.awaitingAnswer) {
      if (this.ownOfferStands(sdp)) {
        this.sendSignal({ type: "offer", sdp: this.pc.localDescription?.sdp ?? "" });
        return;
      }
      await this.pc.setLocalDescription({ type: "rollback" });
      this.awaitingAnswer = false;
      // A withdrawn renegotiation or ICE restart is offered again once this offer is answered.
      if (this.renegotiating) this.renegotiationWanted = true;
      if (this.restartingIce) this.iceRestartWanted = true;
      this.renegotiating = false;
      this.restartingIce = false;
      this.dropOwnChannel();
    }
    const appliedUfrag = iceUfrag(this.pc.remoteDescription?.sdp);
    await this.pc.setRemoteDescription({ type: "offer", sdp });
    this.remoteEndpoint = sdpFingerprint(sdp);
    // An offer that restarts ICE restarts it on this side too: a restart waiting here is done.
    if (appliedUfrag !== undefined && iceUfrag(sdp) !== appliedUfrag) this.iceRestartWanted = false;
    const answer = await this.pc.createAnswer();
    await this.pc.setLocalDescription(answer);
    this.sendSignal({ type: "answer", sdp: this.pc.localDescription?.sdp ?? "" });
    this.startIceTimer();
    await this.offerIfStable();
  }

  /** The channel this side made for a withdrawn offer; the other side's comes in its place. */
  private dropOwnChannel(): void {
    const channel = this.dataChannel;
    if (!channel || channel.readyState === "open") return;
    this.dataChannel = null;
    this.releaseWaiters((waiter) => waiter.channel === channel);
    detachChannel(channel);
    channel.close();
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
    if (exceedsUtf8Bytes(text, limit)) {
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
        void this.inTurn(() => this.restartIce());
        break;
      case "failed":
        if (this.iceRestartCount < MAX_ICE_RESTARTS) {
          void this.inTurn(() => this.restartIce());
        } else {
          log.webrtc.warn(`ICE restart exhausted for ${this.peer} — closing`);
          this.closeWithReason("ice-failed");
        }
        break;
      default:
        break;
    }
  }

  /**
   * An ICE restart attempt: counted and logged now, offered from "stable" like a renegotiation
   * (at once, or once the offer out is answered). A restart already waiting, or an own restart
   * offer not yet answered, covers the ICE session this attempt is for. A restart that waits
   * starts the ICE timer: if the offer out stays unanswered that long, the link closes.
   */
  private async restartIce(): Promise<void> {
    if (this.closed || this.iceRestartWanted || (this.awaitingAnswer && this.restartingIce)) {
      return;
    }
    this.iceRestartCount += 1;
    log.webrtc.info(
      `ICE restart attempt ${this.iceRestartCount}/${MAX_ICE_RESTARTS} for ${this.peer}`,
    );
    this.iceRestartWanted = true;
    if (this.pc.signalingState !== "stable") this.startIceTimer();
    await this.offerIfStable();
  }

  private startIceTimer(): void {
    if (this.closed) return;
    this.clearIceTimer();
    this.iceTimer = setTimeout(() => {
      this.iceTimer = null;
      if (this.isOpen() && !this.iceRestartWanted) return;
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

const UFRAG_LINE = /^a=ice-ufrag:(\S+)$/;
const ORIGIN_LINE = /^o=\S+ \S+ (\d+) /;

/** What `pattern` captures in the first line of a description it matches, if any. */
function firstLineMatch(sdp: string | undefined, pattern: RegExp): string | undefined {
  for (const line of (sdp ?? "").split(/\r?\n/)) {
    const found = pattern.exec(line.trim())?.[1];
    if (found !== undefined) return found;
  }
  return undefined;
}

/** The ICE user fragment a description names first, if any. */
function iceUfrag(sdp: string | undefined): string | undefined {
  return firstLineMatch(sdp, UFRAG_LINE);
}

/** The session version of a description's origin line, if it has one. */
function sessionVersion(sdp: string | undefined): string | undefined {
  return firstLineMatch(sdp, ORIGIN_LINE);
}

/**
 * Whether an ICE candidate belongs to the ICE session of the remote description: a candidate that
 * names its user fragment must name one of the description's; one that names none is taken.
 */
function candidateBelongs(candidate: string, remoteSdp: string): boolean {
  const named = /(?:^|\s)ufrag (\S+)/.exec(candidate)?.[1];
  if (named === undefined) return true;
  return remoteSdp.split(/\r?\n/).some((line) => UFRAG_LINE.exec(line.trim())?.[1] === named);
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
