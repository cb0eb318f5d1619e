import { log, peerForLog } from "../base/logger";
import type { PeerConnectionFactory, PeerConnectionLike } from "../peers/webrtc";
import type { OutgoingCallMessage } from "./callMessages";

/** Candidates kept while the answer is awaited; later ones are dropped. */
export const MAX_WAITING_CANDIDATES = 64;

export interface BotVoiceDependencies {
  createPeerConnection: PeerConnectionFactory;
  /** Sends a voice message to the bot while its link is open. */
  send(message: OutgoingCallMessage): void;
  /** A remote track of the voice connection. */
  onTrack(event: RTCTrackEvent): void;
}

/**
 * The audio-only WebRTC connection to a bot peer, negotiated with "voice-sdp" and "voice-ice"
 * over the data channel: this side offers, the bot answers. Candidates that arrive before the
 * answer wait for it.
 */
export class BotVoice {
  private readonly pc: PeerConnectionLike;
  private answered = false;
  private readonly waitingCandidates: { candidate: string; mid: string | null }[] = [];

  constructor(
    readonly peerId: string,
    configuration: RTCConfiguration,
    private readonly deps: BotVoiceDependencies,
  ) {
    this.pc = deps.createPeerConnection(configuration);
    this.pc.onicecandidate = (event) => {
      const { candidate } = event;
      if (!candidate) return;
      deps.send({ type: "voice-ice", candidate: candidate.candidate, mid: candidate.sdpMid });
    };
    this.pc.ontrack = (event) => {
      deps.onTrack(event);
    };
    this.pc.oniceconnectionstatechange = () => {
      const state = this.pc.iceConnectionState;
      if (state === "failed" || state === "closed") {
        log.webrtc.warn(`bot voice PC ICE ${state} for ${peerForLog(peerId)}`);
      }
    };
  }

  /** Sends the audio tracks of `stream` and makes and sends the offer. */
  async start(stream: MediaStream): Promise<void> {
    for (const track of stream.getAudioTracks()) this.pc.addTrack(track, stream);
    const offer = await this.pc.createOffer();
    await this.pc.setLocalDescription(offer);
    const sdp = this.pc.localDescription?.sdp;
    if (sdp) this.deps.send({ type: "voice-sdp", sdp, sdpType: "offer" });
    log.webrtc.info(`bot voice PC created for ${peerForLog(this.peerId)}`);
  }

  /** Applies the bot's answer, then the candidates that came before it. */
  async acceptAnswer(sdp: string): Promise<void> {
    if (this.answered) return;
    await this.pc.setRemoteDescription({ type: "answer", sdp });
    this.answered = true;
    for (const waiting of this.waitingCandidates.splice(0)) {
      await this.addCandidate(waiting.candidate, waiting.mid);
    }
  }

  /** Adds a candidate of the bot (with `mid` as its media ID when it has one), or keeps it. */
  async addCandidate(candidate: string, mid: string | null): Promise<void> {
    if (!this.answered) {
      if (this.waitingCandidates.length < MAX_WAITING_CANDIDATES) {
        this.waitingCandidates.push({ candidate, mid });
      }
      return;
    }
    // The connection has one media section: without a media ID the candidate names it by index.
    await this.pc.addIceCandidate({
      candidate,
      sdpMid: mid,
      sdpMLineIndex: mid === null ? 0 : null,
    });
  }

  close(): void {
    this.pc.onicecandidate = null;
    this.pc.ontrack = null;
    this.pc.oniceconnectionstatechange = null;
    this.pc.close();
  }
}
