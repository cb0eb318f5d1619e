import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LINK_PROOF_TIMEOUT_MS } from "../../src/peers/linkProof";
import { metrics } from "../../src/stores/metrics";
import { captureLog } from "../protocol/logLines";
import { FakeRelaySocket } from "../relay/fakeRelaySocket";
import type { FakeDataChannel, FakePeerConnection } from "./fakeWebRtc";
import { HIGH, LOCAL, peer, sessionHarness, settle } from "./sessionHarness";

const OWN_FP = "sha-256 0A:0B";
const PEER_FP = "sha-256 1A:1B";
const PEER_NONCE = "5e".repeat(32);
const PEER_SIGNATURE = "cd".repeat(64);

/** A session whose link to HIGH is open with known fingerprints; HIGH offers. */
async function openLink(answers: Record<string, unknown> = {}) {
  const h = sessionHarness({ answers });
  const socket = await h.startConnected();
  socket.receive({ type: "peer-list", peers: [peer(HIGH)] });
  socket.receive({ type: "signal", fromPeerId: HIGH, payload: { type: "offer", sdp: "x" } });
  await settle();
  const pc: FakePeerConnection = h.pc(0);
  pc.localDescription = { type: "answer", sdp: `a=fingerprint:${OWN_FP}\r\n` };
  pc.remoteDescription = { type: "offer", sdp: `a=fingerprint:${PEER_FP}\r\n` };
  const channel: FakeDataChannel = h.channelOf(pc);
  channel.open();
  await settle();
  const receive = async (message: Record<string, unknown>) => {
    channel.receive(JSON.stringify({ ...message, v: 1 }));
    await settle();
  };
  return { h, channel, receive };
}

const linkMetrics = () =>
  ["links.proven", "links.unproven", "links.proof_failed"].map((name) => metrics.get(name));

describe("link proofs of a session", () => {
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    vi.useFakeTimers();
    log = captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("answers the peer's nonce over its own view and proves the link on a valid answer", async () => {
    const { h, channel, receive } = await openLink();
    const ownNonce = channel.sentMessages()[0]?.nonce;
    expect(h.session.state.snapshot().linkProofs.get(HIGH)).toBe("pending");

    await receive({ type: "link-proof", nonce: PEER_NONCE });
    expect(h.calls.filter(([name]) => name === "sign_link_proof")).toEqual([
      [
        "sign_link_proof",
        {
          verifierPeerId: HIGH,
          verifierNonceHex: PEER_NONCE,
          signerNonceHex: ownNonce,
          localFingerprint: OWN_FP,
          remoteFingerprint: PEER_FP,
        },
      ],
    ]);
    expect(channel.sentMessages()).toContainEqual({
      type: "link-proof",
      nonce: ownNonce,
      signature: "ab".repeat(64),
      v: 1,
    });

    await receive({ type: "link-proof", nonce: PEER_NONCE, signature: PEER_SIGNATURE });
    expect(h.calls.filter(([name]) => name === "verify_link_proof")).toEqual([
      [
        "verify_link_proof",
        {
          signerPeerId: HIGH,
          verifierPeerId: LOCAL,
          verifierNonceHex: ownNonce,
          signerNonceHex: PEER_NONCE,
          signerLocalFingerprint: PEER_FP,
          signerRemoteFingerprint: OWN_FP,
          signatureHex: PEER_SIGNATURE,
        },
      ],
    ]);
    expect(h.session.state.snapshot().linkProofs.get(HIGH)).toBe("proven");
    expect(h.session.isLinkProven(HIGH)).toBe(true);
    expect(linkMetrics()).toEqual([1, 0, 0]);
    expect(log.texts("info")).toContain(`[webrtc] link to ${HIGH.slice(0, 8)}... proven in 0 ms`);
  });

  it("counts a refused proof as failed and unproven", async () => {
    const { h, receive } = await openLink({ verify_link_proof: false });
    await receive({ type: "link-proof", nonce: PEER_NONCE, signature: PEER_SIGNATURE });
    expect(h.session.state.snapshot().linkProofs.get(HIGH)).toBe("unproven");
    expect(h.session.isLinkProven(HIGH)).toBe(false);
    expect(linkMetrics()).toEqual([0, 1, 1]);
    expect(log.texts("warn")).toContain(
      `[webrtc] link to ${HIGH.slice(0, 8)}... not verified: bad-signature`,
    );
  });

  it("marks a link unproven when no proof came within the time-out", async () => {
    const { h } = await openLink();
    await vi.advanceTimersByTimeAsync(LINK_PROOF_TIMEOUT_MS - 1);
    expect(h.session.state.snapshot().linkProofs.get(HIGH)).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.session.state.snapshot().linkProofs.get(HIGH)).toBe("unproven");
    expect(linkMetrics()).toEqual([0, 1, 0]);
  });

  it("drops the state with its link: a new link starts pending", async () => {
    const { h, channel, receive } = await openLink({ verify_link_proof: false });
    await receive({ type: "link-proof", nonce: PEER_NONCE, signature: PEER_SIGNATURE });
    expect(h.session.state.snapshot().linkProofs.get(HIGH)).toBe("unproven");
    channel.remoteClose();
    expect(h.session.state.snapshot().linkProofs.has(HIGH)).toBe(false);

    h.session.connMgr.retryScheduler.cancelAll();
    FakeRelaySocket.last().receive({
      type: "signal",
      fromPeerId: HIGH,
      payload: { type: "offer", sdp: "y" },
    });
    await settle();
    h.channelOf(h.pc(1)).open();
    await settle();
    expect(h.session.state.snapshot().linkProofs.get(HIGH)).toBe("pending");
    await vi.advanceTimersByTimeAsync(LINK_PROOF_TIMEOUT_MS);
    expect(h.session.state.snapshot().linkProofs.get(HIGH)).toBe("unproven");
    expect(linkMetrics()).toEqual([0, 2, 1]);
  });
});
