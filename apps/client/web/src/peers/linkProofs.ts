import type { Invoke } from "../native/bridgeMessages";
import { wire } from "../protocol/wire";
import { log, peerForLog } from "../base/logger";
import { incrementMetric } from "../base/metrics";
import type { OpenStepContext } from "./channelOpenSteps";
import type { ConnectionManager } from "./ConnectionManager";
import {
  LINK_PROOF_TIMEOUT_MS,
  LinkProof,
  NonceMemory,
  REFUSED_PROOF,
  sdpFingerprint,
  type LinkFingerprints,
  type LinkProofFailure,
  type LinkProofMessage,
} from "./linkProof";
import type { PeerLink } from "./PeerLink";

/** 32 bytes from the platform's random source as lowercase hex. */
export function randomNonceHex(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(32));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** The link's own and the peer's certificate fingerprints, or null while either is unknown. */
export function linkFingerprints(link: PeerLink): LinkFingerprints | null {
  const local = sdpFingerprint(link.pc.localDescription?.sdp);
  const remote = sdpFingerprint(link.pc.remoteDescription?.sdp);
  return local === null || remote === null ? null : { local, remote };
}

function startTimer(ms: number, action: () => void): () => void {
  const timer = setTimeout(action, ms);
  return () => {
    clearTimeout(timer);
  };
}

/**
 * The link proofs of a network session: each link gets its proof when its channel opens (or when
 * the peer's nonce arrives first), keeps it for its lifetime, and the outcome is counted, logged
 * and shown through `changed`.
 */
export class LinkProofs {
  private readonly nonces = new NonceMemory();
  private readonly waiting = new Map<LinkProof, ((proven: boolean) => void)[]>();

  constructor(
    private readonly invoke: Invoke,
    private readonly connMgr: ConnectionManager,
    private readonly localPeerId: () => string,
    private readonly changed: () => void,
    private readonly setTimer: (ms: number, action: () => void) => () => void = startTimer,
  ) {}

  /** The on-open step: sends the own nonce and starts the time-out. */
  begin(context: OpenStepContext): void {
    this.proofOf(context.peerId, context.link).start();
  }

  /** A "link-proof" from `peerId`, for the proof of its current open link. */
  async receive(peerId: string, message: LinkProofMessage): Promise<void> {
    const link = this.connMgr.get(peerId);
    if (!link?.isOpen()) return;
    await this.proofOf(peerId, link).receive(message);
  }

  /** Whether the peer's current link has proven who is at its other end. */
  isProven(peerId: string): boolean {
    const link = this.connMgr.get(peerId);
    return link?.isOpen() === true && link.proof?.state === "proven";
  }

  /**
   * Whether the peer's current link proved its identity, once its proof has settled: at once when
   * it has, else when it does (at most its time-out later). False when there is no open link.
   */
  settledProof(peerId: string): Promise<boolean> {
    const proof = this.connMgr.get(peerId)?.proof;
    if (!proof || !this.connMgr.get(peerId)?.isOpen()) return Promise.resolve(false);
    if (proof.state !== "pending") return Promise.resolve(proof.state === "proven");
    return new Promise((resolve) => {
      const cancel = this.setTimer(LINK_PROOF_TIMEOUT_MS + 1000, () => {
        resolve(this.isProven(peerId));
      });
      const waiters = this.waiting.get(proof) ?? [];
      waiters.push((proven) => {
        cancel();
        resolve(proven);
      });
      this.waiting.set(proof, waiters);
    });
  }

  private proofOf(peerId: string, link: PeerLink): LinkProof {
    if (link.proof) return link.proof;
    const opened = Date.now();
    const proof = new LinkProof({
      localPeerId: this.localPeerId(),
      remotePeerId: peerId,
      randomNonce: randomNonceHex,
      fingerprints: () => linkFingerprints(link),
      sign: (request) => this.invoke<string>("sign_link_proof", { ...request }),
      verify: (request) => this.invoke<boolean>("verify_link_proof", { ...request }),
      send: (message) => {
        link.send(wire(message));
      },
      nonces: this.nonces,
      setTimer: this.setTimer,
      onSettled: (state, failure) => {
        this.settled(peerId, state, failure, Date.now() - opened);
        const waiters = this.waiting.get(proof) ?? [];
        this.waiting.delete(proof);
        for (const wake of waiters) wake(state === "proven");
      },
    });
    link.proof = proof;
    this.changed();
    return proof;
  }

  private settled(
    peerId: string,
    state: "proven" | "unproven",
    failure: LinkProofFailure | null,
    elapsedMs: number,
  ): void {
    if (state === "proven") {
      incrementMetric("links.proven");
      log.webrtc.info(`link to ${peerForLog(peerId)} proven in ${elapsedMs} ms`);
    } else {
      incrementMetric("links.unproven");
      if (failure !== null && REFUSED_PROOF.has(failure)) incrementMetric("links.proof_failed");
      log.webrtc.warn(`link to ${peerForLog(peerId)} not verified: ${failure ?? "unknown"}`);
    }
    this.changed();
  }
}
