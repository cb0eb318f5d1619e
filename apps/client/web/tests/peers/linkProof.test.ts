import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  LINK_PROOF_TIMEOUT_MS,
  LinkProof,
  NonceMemory,
  sdpFingerprint,
  type LinkFingerprints,
  type LinkProofFailure,
  type LinkProofMessage,
  type LinkProofSignRequest,
  type LinkProofVerifyRequest,
} from "../../src/peers/linkProof";
import type { OutgoingPeerMessage } from "../../src/protocol/wire";

const ALICE = "a1".repeat(32);
const BOB = "b0".repeat(32);
const CAROL = "c4".repeat(32);

/**
 * Signatures of the fake identity keys: each is a token bound to its signer and to exactly the
 * fields it was made over, so only the holder of a peer's key can make one that verifies.
 */
class FakeKeys {
  private readonly made = new Map<string, string>();

  signer(peerId: string) {
    return (request: LinkProofSignRequest): Promise<string> => {
      const token = `sig-${this.made.size}`;
      this.made.set(
        token,
        JSON.stringify([
          peerId,
          request.verifierPeerId,
          request.verifierNonceHex,
          request.signerNonceHex,
          request.localFingerprint,
          request.remoteFingerprint,
        ]),
      );
      return Promise.resolve(token);
    };
  }

  verify = (request: LinkProofVerifyRequest): Promise<boolean> =>
    Promise.resolve(
      this.made.get(request.signatureHex) ===
        JSON.stringify([
          request.signerPeerId,
          request.verifierPeerId,
          request.verifierNonceHex,
          request.signerNonceHex,
          request.signerLocalFingerprint,
          request.signerRemoteFingerprint,
        ]),
    );
}

interface Side {
  peerId: string;
  proof: LinkProof;
  outbox: LinkProofMessage[];
  /** Everything this end sent, in order. */
  sent: LinkProofMessage[];
  settled: [string, LinkProofFailure | null][];
  nonces: NonceMemory;
}

let nonceCounter = 0;
const freshNonce = () => {
  nonceCounter += 1;
  return nonceCounter.toString(16).padStart(64, "0");
};

function side(
  keys: FakeKeys,
  own: string,
  remote: string,
  fingerprints: LinkFingerprints | null,
  nonces = new NonceMemory(),
): Side {
  const outbox: LinkProofMessage[] = [];
  const sent: LinkProofMessage[] = [];
  const settled: [string, LinkProofFailure | null][] = [];
  const proof = new LinkProof({
    localPeerId: own,
    remotePeerId: remote,
    randomNonce: freshNonce,
    fingerprints: () => fingerprints,
    sign: keys.signer(own),
    verify: keys.verify,
    send: (message: OutgoingPeerMessage) => {
      outbox.push(message as unknown as LinkProofMessage);
      sent.push(message as unknown as LinkProofMessage);
    },
    nonces,
    setTimer: (ms, action) => {
      const timer = setTimeout(action, ms);
      return () => {
        clearTimeout(timer);
      };
    },
    onSettled: (state, failure) => {
      settled.push([state, failure]);
    },
  });
  return { peerId: own, proof, outbox, sent, settled, nonces };
}

/** What whoever carries the link does to a frame: pass it, change it, or drop it (null). */
type Carrier = (
  from: Side,
  message: LinkProofMessage,
) => LinkProofMessage | null | Promise<LinkProofMessage | null>;
const honest: Carrier = (_from, message) => message;

/** Carries frames both ways until neither side has anything left to send. */
async function exchange(a: Side, b: Side, carrier: Carrier = honest): Promise<void> {
  for (let round = 0; round < 10 && (a.outbox.length > 0 || b.outbox.length > 0); round += 1) {
    for (const [from, to] of [
      [a, b],
      [b, a],
    ] as const) {
      for (const message of from.outbox.splice(0)) {
        const carried = await carrier(from, message);
        if (carried) await to.proof.receive(carried);
      }
    }
  }
}

/** The two ends of one honest link: each reads its own certificate as local. */
const ALICE_VIEW = { local: "sha-256 AA", remote: "sha-256 BB" };
const BOB_VIEW = { local: "sha-256 BB", remote: "sha-256 AA" };

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("link proof", () => {
  it("proves an honest link on both ends at once, without waiting for the time-out", async () => {
    const keys = new FakeKeys();
    const alice = side(keys, ALICE, BOB, ALICE_VIEW);
    const bob = side(keys, BOB, ALICE, BOB_VIEW);
    alice.proof.start();
    bob.proof.start();
    await exchange(alice, bob);
    expect(alice.settled).toEqual([["proven", null]]);
    expect(bob.settled).toEqual([["proven", null]]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("answers a nonce that arrives before its own channel-open step ran", async () => {
    const keys = new FakeKeys();
    const alice = side(keys, ALICE, BOB, ALICE_VIEW);
    const bob = side(keys, BOB, ALICE, BOB_VIEW);
    alice.proof.start();
    await exchange(alice, bob);
    bob.proof.start();
    await exchange(alice, bob);
    expect(alice.proof.state).toBe("proven");
    expect(bob.proof.state).toBe("proven");
    expect(vi.getTimerCount()).toBe(0);
  });

  // Each case: what carries Alice's link to "Bob", and how Alice's end settles.
  const cases: {
    name: string;
    bobView?: LinkFingerprints;
    carrier?: (keys: FakeKeys, alice: Side) => Carrier;
    seenBefore?: boolean;
    afterTimeout?: boolean;
    failure: LinkProofFailure;
  }[] = [
    {
      name: "missing: Bob's answer never arrives",
      carrier: () => (from, message) =>
        from.peerId === BOB && message.signature !== undefined ? null : message,
      failure: "timeout",
    },
    {
      name: "late: the valid answer comes after the time-out",
      afterTimeout: true,
      failure: "timeout",
    },
    {
      name: "wrong signature",
      carrier: () => (from, message) =>
        from.peerId === BOB && message.signature !== undefined
          ? { ...message, signature: "sig-forged" }
          : message,
      failure: "bad-signature",
    },
    {
      name: "a node in the middle of DTLS: each end sees the node's certificate",
      bobView: { local: "sha-256 BB", remote: "sha-256 EE" },
      failure: "bad-signature",
    },
    {
      name: "fingerprints signed the wrong way round",
      bobView: { local: "sha-256 AA", remote: "sha-256 BB" },
      failure: "bad-signature",
    },
    {
      name: "a proof Carol made for Alice, relabelled as Bob's",
      carrier: (keys, alice) => async (from, message) => {
        if (from.peerId !== BOB || message.signature === undefined) return message;
        // Carol holds only her own key: her answer to Alice's nonce, over the same link.
        const signature = await keys.signer(CAROL)({
          verifierPeerId: ALICE,
          verifierNonceHex: alice.sent[0]?.nonce ?? "",
          signerNonceHex: message.nonce,
          localFingerprint: BOB_VIEW.local,
          remoteFingerprint: BOB_VIEW.remote,
        });
        return { ...message, signature };
      },
      failure: "bad-signature",
    },
    {
      name: "a replayed nonce: Bob's nonce was offered on an earlier link",
      seenBefore: true,
      failure: "replayed-nonce",
    },
    {
      name: "an answer whose nonce differs from the one the peer sent first",
      carrier: () => (from, message) =>
        from.peerId === BOB && message.signature !== undefined
          ? { ...message, nonce: "f".repeat(64) }
          : message,
      failure: "nonce-mismatch",
    },
  ];

  it.each(cases)("marks the link unproven: $name", async (c) => {
    const keys = new FakeKeys();
    const aliceNonces = new NonceMemory();
    const alice = side(keys, ALICE, BOB, ALICE_VIEW, aliceNonces);
    const bob = side(keys, BOB, ALICE, c.bobView ?? BOB_VIEW);
    alice.proof.start();
    bob.proof.start();
    if (c.seenBefore) aliceNonces.remember(bob.outbox[0]?.nonce ?? "");
    if (c.afterTimeout) {
      // Alice's nonce reaches Bob, Bob's frames are held up past the time-out.
      await bob.proof.receive(alice.outbox.splice(0)[0] ?? { nonce: "" });
      await vi.advanceTimersByTimeAsync(LINK_PROOF_TIMEOUT_MS);
      await exchange(alice, bob);
    } else {
      await exchange(alice, bob, c.carrier?.(keys, alice) ?? honest);
      await vi.advanceTimersByTimeAsync(LINK_PROOF_TIMEOUT_MS);
    }
    expect(alice.settled).toEqual([["unproven", c.failure]]);
    expect(alice.proof.state).toBe("unproven");
  });

  it("refuses a whole exchange replayed from an earlier link", async () => {
    const keys = new FakeKeys();
    const aliceNonces = new NonceMemory();
    const first = side(keys, ALICE, BOB, ALICE_VIEW, aliceNonces);
    const bob = side(keys, BOB, ALICE, BOB_VIEW);
    first.proof.start();
    bob.proof.start();
    const recorded: LinkProofMessage[] = [];
    await exchange(first, bob, (from, message) => {
      if (from.peerId === BOB) recorded.push(message);
      return message;
    });
    expect(first.proof.state).toBe("proven");

    // A new link to Alice on which a relay plays back Bob's frames of the first one.
    const second = side(keys, ALICE, BOB, ALICE_VIEW, aliceNonces);
    second.proof.start();
    for (const message of recorded) await second.proof.receive(message);
    expect(second.settled).toEqual([["unproven", "replayed-nonce"]]);
  });

  it("never settles twice: a later valid answer leaves a failed link unproven", async () => {
    const keys = new FakeKeys();
    const alice = side(keys, ALICE, BOB, ALICE_VIEW);
    const bob = side(keys, BOB, ALICE, BOB_VIEW);
    alice.proof.start();
    bob.proof.start();
    let forged = false;
    await exchange(alice, bob, (from, message) => {
      if (from.peerId !== BOB || message.signature === undefined || forged) return message;
      forged = true;
      bob.outbox.push(message);
      return { ...message, signature: "sig-forged" };
    });
    expect(alice.settled).toEqual([["unproven", "bad-signature"]]);
  });

  it("cannot answer or check without fingerprints", async () => {
    const keys = new FakeKeys();
    const alice = side(keys, ALICE, BOB, null);
    const bob = side(keys, BOB, ALICE, BOB_VIEW);
    alice.proof.start();
    bob.proof.start();
    await exchange(alice, bob);
    await vi.advanceTimersByTimeAsync(LINK_PROOF_TIMEOUT_MS);
    expect(alice.settled).toEqual([["unproven", "no-fingerprint"]]);
    expect(bob.settled).toEqual([["unproven", "timeout"]]);
  });

  it("says nothing more once its link is replaced", async () => {
    const keys = new FakeKeys();
    const alice = side(keys, ALICE, BOB, ALICE_VIEW);
    const bob = side(keys, BOB, ALICE, BOB_VIEW);
    alice.proof.start();
    bob.proof.start();
    alice.proof.dispose();
    await exchange(alice, bob);
    await vi.advanceTimersByTimeAsync(LINK_PROOF_TIMEOUT_MS);
    expect(alice.settled).toEqual([]);
    expect(alice.proof.state).toBe("pending");
  });
});

describe("sdpFingerprint", () => {
  it.each([
    ["no description", undefined, null],
    ["no fingerprint line", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n", null],
    ["one line, spelling made uniform", "a=fingerprint:SHA-256 ab:cd:EF\r\n", "sha-256 AB:CD:EF"],
    [
      "session and media lines: duplicates once, sorted",
      "a=fingerprint:sha-256 BB:01\r\nm=application 9\r\na=fingerprint:sha-1 AA:02\r\na=fingerprint:sha-256 bb:01\r\n",
      "sha-1 AA:02,sha-256 BB:01",
    ],
    ["a malformed digest is not a fingerprint", "a=fingerprint:sha-256 A:B:C\n", null],
  ])("%s", (_name, sdp, expected) => {
    expect(sdpFingerprint(sdp)).toBe(expected);
  });
});
