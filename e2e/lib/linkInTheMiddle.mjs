// A routing policy for the test relay node that puts the node in the middle of the link between
// two peers: it answers the offerer's offer with a WebRTC endpoint of its own (werift) as if it
// were the other peer, makes its own offer to the other peer as if it were the offerer, and
// relays every data-channel frame between the two endpoints. Each peer thus holds a working
// link whose DTLS session ends at the node, not at the peer it was told about.
import { RTCPeerConnection } from "werift";
import { honestRouting } from "./hostileRelay.mjs";

/** The `a=fingerprint:` lines of an SDP description. */
function sdpFingerprints(sdp) {
  return (sdp.match(/^a=fingerprint:.*$/gm) ?? []).map((line) => line.trim());
}

/** One endpoint of the node facing `peerId`, posing as `posingAs`. */
function endpoint(relay, peerId, posingAs) {
  const pc = new RTCPeerConnection({ iceServers: [] });
  const early = [];
  // Candidates go out only after the description they belong to (the peer refuses them before).
  const trickled = [];
  let described = false;
  const trickle = (payload) => relay.deliver(peerId, posingAs, payload);
  const side = {
    pc,
    channel: null,
    queue: [],
    /** Frames this side's peer sent, as text. */
    received: [],
    onFrame: () => undefined,
    async addCandidate(payload) {
      if (!pc.remoteDescription) {
        early.push(payload);
        return;
      }
      await pc.addIceCandidate(payload).catch(() => undefined);
    },
    async remoteDescriptionSet() {
      for (const payload of early.splice(0)) await side.addCandidate(payload);
    },
    adopt(channel) {
      side.channel = channel;
      channel.onopen = () => {
        for (const text of side.queue.splice(0)) channel.send(text);
      };
      channel.onmessage = (event) => {
        const text = typeof event.data === "string" ? event.data : event.data.toString("utf8");
        side.received.push(text);
        side.onFrame(text);
      };
    },
    /** Hands this endpoint's description to its peer, then the candidates held back. */
    describe(type) {
      relay.deliver(peerId, posingAs, { type, sdp: pc.localDescription.sdp });
      described = true;
      for (const payload of trickled.splice(0)) trickle(payload);
    },
    /** Sends a frame to this side's peer (queued until the channel opens). */
    send(text) {
      if (side.channel?.readyState === "open") side.channel.send(text);
      else side.queue.push(text);
    },
  };
  pc.onicecandidate = ({ candidate }) => {
    if (!candidate?.candidate) return;
    const payload = {
      type: "ice-candidate",
      candidate: candidate.candidate,
      sdpMid: candidate.sdpMid ?? null,
      sdpMLineIndex: candidate.sdpMLineIndex ?? null,
    };
    if (described) trickle(payload);
    else trickled.push(payload);
  };
  pc.ondatachannel = ({ channel }) => side.adopt(channel);
  return side;
}

/**
 * The policy for the peers `a` and `b`; signals between anyone else are routed honestly.
 * `sessions` lists each interception: { offerer, answerer, toOfferer, toAnswerer, fingerprints }
 * where `toOfferer` / `toAnswerer` are the node's endpoints (with `received` frames and `send`)
 * and `fingerprints` the DTLS fingerprints each party put in its description. `close()` ends
 * every endpoint.
 */
export function nodeInTheMiddle({ a, b }) {
  const honest = honestRouting();
  const sessions = [];
  let current = null;

  async function intercept(relay, offerer, answerer, offer) {
    current?.close();
    const toOfferer = endpoint(relay, offerer, answerer);
    const toAnswerer = endpoint(relay, answerer, offerer);
    const session = {
      offerer,
      answerer,
      toOfferer,
      toAnswerer,
      fingerprints: { offerer: sdpFingerprints(offer.sdp) },
      close() {
        toOfferer.pc.close().catch(() => undefined);
        toAnswerer.pc.close().catch(() => undefined);
      },
    };
    current = session;
    sessions.push(session);
    toOfferer.onFrame = (text) => toAnswerer.send(text);
    toAnswerer.onFrame = (text) => toOfferer.send(text);

    await toOfferer.pc.setRemoteDescription({ type: "offer", sdp: offer.sdp });
    await toOfferer.remoteDescriptionSet();
    await toOfferer.pc.setLocalDescription(await toOfferer.pc.createAnswer());
    session.fingerprints.nodeToOfferer = sdpFingerprints(toOfferer.pc.localDescription.sdp);
    toOfferer.describe("answer");

    toAnswerer.adopt(toAnswerer.pc.createDataChannel("data", { ordered: true }));
    await toAnswerer.pc.setLocalDescription(await toAnswerer.pc.createOffer());
    session.fingerprints.nodeToAnswerer = sdpFingerprints(toAnswerer.pc.localDescription.sdp);
    toAnswerer.describe("offer");
  }

  async function onSignal(relay, from, target, payload) {
    if (payload.type === "offer") {
      await intercept(relay, from, target, payload);
      return;
    }
    const session = current;
    if (!session) return;
    if (payload.type === "answer" && from === session.answerer) {
      session.fingerprints.answerer = sdpFingerprints(payload.sdp);
      await session.toAnswerer.pc.setRemoteDescription({ type: "answer", sdp: payload.sdp });
      await session.toAnswerer.remoteDescriptionSet();
    } else if (payload.type === "ice-candidate") {
      const side = from === session.offerer ? session.toOfferer : session.toAnswerer;
      await side.addCandidate(payload);
    }
  }

  const pair = new Set([a, b]);
  return {
    sessions,
    listFor: honest.listFor,
    onSignal(relay, from, target, payload) {
      if (!(pair.has(from) && pair.has(target))) {
        honest.onSignal(relay, from, target, payload);
        return;
      }
      onSignal(relay, from, target, payload).catch((error) => {
        sessions.push({ error: String(error) });
      });
    },
    close() {
      for (const session of sessions) session.close?.();
    },
  };
}
