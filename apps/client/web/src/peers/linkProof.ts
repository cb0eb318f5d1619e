import type { OutgoingPeerMessage } from "../protocol/wire";

/** A link without a valid proof from the other side this long after its channel opened is unproven. */
export const LINK_PROOF_TIMEOUT_MS = 10_000;
/** Peer nonces remembered against replay, per run. */
export const MAX_REMEMBERED_NONCES = 4096;

export type LinkProofState = "pending" | "proven" | "unproven";

/** Why a link ended unproven. */
export type LinkProofFailure =
  "timeout" | "bad-signature" | "nonce-mismatch" | "replayed-nonce" | "no-fingerprint" | "error";

/** The failures that mean a proof arrived and was refused (as opposed to none arriving). */
export const REFUSED_PROOF: ReadonlySet<LinkProofFailure> = new Set([
  "bad-signature",
  "nonce-mismatch",
  "replayed-nonce",
]);

/** The link's DTLS certificate fingerprints as this side reads them from its descriptions. */
export interface LinkFingerprints {
  local: string;
  remote: string;
}

export interface LinkProofSignRequest {
  verifierPeerId: string;
  verifierNonceHex: string;
  signerNonceHex: string;
  localFingerprint: string;
  remoteFingerprint: string;
}

export interface LinkProofVerifyRequest {
  signerPeerId: string;
  verifierPeerId: string;
  verifierNonceHex: string;
  signerNonceHex: string;
  signerLocalFingerprint: string;
  signerRemoteFingerprint: string;
  signatureHex: string;
}

/** A received "link-proof" after the field checks: the sender's nonce, with its answer or not. */
export interface LinkProofMessage {
  nonce: string;
  signature?: string;
}

/** Peer nonces seen in this run; a nonce offered twice is a replay. */
export class NonceMemory {
  private readonly seen = new Set<string>();

  constructor(private readonly limit = MAX_REMEMBERED_NONCES) {}

  /** Remembers `nonce`; answers false when it had been seen before. */
  remember(nonce: string): boolean {
    if (this.seen.has(nonce)) return false;
    if (this.seen.size >= this.limit) {
      const oldest = this.seen.values().next().value;
      if (oldest !== undefined) this.seen.delete(oldest);
    }
    this.seen.add(nonce);
    return true;
  }
}

export interface LinkProofDeps {
  localPeerId: string;
  remotePeerId: string;
  /** 32 fresh random bytes as lowercase hex. */
  randomNonce(): string;
  /** The link's fingerprints at this moment, or null when either description has none. */
  fingerprints(): LinkFingerprints | null;
  sign(request: LinkProofSignRequest): Promise<string>;
  verify(request: LinkProofVerifyRequest): Promise<boolean>;
  send(message: OutgoingPeerMessage): void;
  nonces: NonceMemory;
  /** Runs `action` after `ms`; answers the action that cancels it. */
  setTimer(ms: number, action: () => void): () => void;
  /** Told once, when the state leaves "pending". */
  onSettled(state: "proven" | "unproven", failure: LinkProofFailure | null): void;
}

/**
 * The proof that the peer at the other end of one link holds the identity key of the peer ID the
 * relay named, over this very DTLS session. Each side sends a fresh nonce; each answers the
 * other's nonce with a signature over both peer IDs, both nonces and the fingerprints as it sees
 * them; each checks the answer with its own view of the fingerprints, so a node in the middle of
 * DTLS (which shows each side other certificates) cannot produce a proof. The first outcome is
 * final; anything after it is ignored.
 */
export class LinkProof {
  private current: LinkProofState = "pending";
  private readonly ownNonce: string;
  private peerNonce: string | null = null;
  private answered = false;
  private checked = false;
  private started = false;
  private cancelTimer: (() => void) | null = null;
  private disposed = false;

  constructor(private readonly deps: LinkProofDeps) {
    this.ownNonce = deps.randomNonce();
  }

  get state(): LinkProofState {
    return this.current;
  }

  /** Sends the own nonce and starts the time-out; called once the channel is open. */
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    this.deps.send({ type: "link-proof", nonce: this.ownNonce });
    if (this.current !== "pending") return;
    this.cancelTimer = this.deps.setTimer(LINK_PROOF_TIMEOUT_MS, () => {
      this.cancelTimer = null;
      this.settle("unproven", "timeout");
    });
  }

  /** Takes one "link-proof" of the peer: records its nonce, answers it, checks its answer. */
  async receive(message: LinkProofMessage): Promise<void> {
    if (this.disposed) return;
    const nonce = message.nonce.toLowerCase();
    if (this.peerNonce === null) {
      if (nonce === this.ownNonce || !this.deps.nonces.remember(nonce)) {
        this.settle("unproven", "replayed-nonce");
        return;
      }
      this.peerNonce = nonce;
      await this.answer(nonce);
    } else if (nonce !== this.peerNonce) {
      this.settle("unproven", "nonce-mismatch");
      return;
    }
    if (message.signature !== undefined) await this.check(nonce, message.signature);
  }

  /** The link is gone or replaced: no timer, no further outcome. */
  dispose(): void {
    this.disposed = true;
    this.cancelTimer?.();
    this.cancelTimer = null;
  }

  private async answer(peerNonce: string): Promise<void> {
    if (this.answered) return;
    this.answered = true;
    const fingerprints = this.deps.fingerprints();
    if (fingerprints === null) {
      this.settle("unproven", "no-fingerprint");
      return;
    }
    let signature: string;
    try {
      signature = await this.deps.sign({
        verifierPeerId: this.deps.remotePeerId,
        verifierNonceHex: peerNonce,
        signerNonceHex: this.ownNonce,
        localFingerprint: fingerprints.local,
        remoteFingerprint: fingerprints.remote,
      });
    } catch {
      this.settle("unproven", "error");
      return;
    }
    if (this.disposed) return;
    this.deps.send({ type: "link-proof", nonce: this.ownNonce, signature });
  }

  /** The first answer decides; later ones are ignored. */
  private async check(peerNonce: string, signature: string): Promise<void> {
    if (this.checked || this.current !== "pending") return;
    this.checked = true;
    const fingerprints = this.deps.fingerprints();
    if (fingerprints === null) {
      this.settle("unproven", "no-fingerprint");
      return;
    }
    let valid: boolean;
    try {
      valid = await this.deps.verify({
        signerPeerId: this.deps.remotePeerId,
        verifierPeerId: this.deps.localPeerId,
        verifierNonceHex: this.ownNonce,
        signerNonceHex: peerNonce,
        // The signer's local certificate is this side's remote one, and the other way round.
        signerLocalFingerprint: fingerprints.remote,
        signerRemoteFingerprint: fingerprints.local,
        signatureHex: signature,
      });
    } catch {
      this.settle("unproven", "error");
      return;
    }
    this.settle(valid ? "proven" : "unproven", valid ? null : "bad-signature");
  }

  private settle(state: "proven" | "unproven", failure: LinkProofFailure | null): void {
    if (this.disposed || this.current !== "pending") return;
    this.current = state;
    this.cancelTimer?.();
    this.cancelTimer = null;
    this.deps.onSettled(state, failure);
  }
}

const FINGERPRINT_LINE =
  /^a=fingerprint:(?<algorithm>\S+) (?<digest>[0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2})*)$/;

/**
 * The fingerprint text of an SDP description: each `a=fingerprint:` line as algorithm (lower
 * case) and digest (upper case), without duplicates, sorted, joined by ","; null when it has none.
 */
export function sdpFingerprint(sdp: string | undefined): string | null {
  if (sdp === undefined) return null;
  const found = new Set<string>();
  for (const line of sdp.split(/\r?\n/)) {
    const groups = FINGERPRINT_LINE.exec(line.trim())?.groups;
    if (groups?.algorithm && groups.digest) {
      found.add(`${groups.algorithm.toLowerCase()} ${groups.digest.toUpperCase()}`);
    }
  }
  if (found.size === 0) return null;
  return [...found].sort().join(",");
}
