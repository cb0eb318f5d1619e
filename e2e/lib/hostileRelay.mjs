// A relay node written for the tests, speaking the clients' relay protocol (register, challenge,
// ice-servers, peer-list, peer-joined/left, network-map, signal, ping/pong) from Node. It trusts
// nobody and checks nothing: which peers each client is shown, which nonce it is asked to sign
// and where each signal goes are decided by a routing policy the test sets, so the test can play
// a node that lies. Every challenge answer it receives is kept for the test.
import { randomBytes } from "node:crypto";
import { WebSocketServer } from "ws";
import { onCleanup } from "./cleanup.mjs";

const PING_INTERVAL_MS = 15_000;

/**
 * The honest routing policy: every client sees every other, and a signal goes to its target
 * labelled with its real sender.
 */
export function honestRouting() {
  return {
    listFor: (viewer, online) => online.filter((peer) => peer.peerId !== viewer),
    onSignal: (relay, fromPeerId, targetPeerId, payload) =>
      relay.deliver(targetPeerId, fromPeerId, payload),
  };
}

/**
 * A relabelling policy: the `victim` is shown the peer `shownAs` ({ peerId, displayName }) in
 * place of `attacker`, and the attacker's signals reach the victim labelled with that peer's ID;
 * the victim's signals to that ID reach the attacker. `attackerSeesVictim` decides whether the
 * attacker is shown the victim (so that exactly one of the two makes the offer). Everyone else
 * is routed honestly.
 */
export function relabelling({ victim, attacker, shownAs, attackerSeesVictim }) {
  const honest = honestRouting();
  return {
    listFor(viewer, online) {
      const others = honest.listFor(viewer, online);
      if (viewer === victim) {
        const rest = others.filter((peer) => peer.peerId !== attacker);
        if (!others.some((peer) => peer.peerId === attacker)) return rest;
        return [...rest, { ...shownAs, fingerprint: shownAs.peerId.slice(-6) }];
      }
      if (viewer === attacker && !attackerSeesVictim) {
        return others.filter((peer) => peer.peerId !== victim);
      }
      return others;
    },
    onSignal(relay, fromPeerId, targetPeerId, payload) {
      if (fromPeerId === victim && targetPeerId === shownAs.peerId) {
        relay.deliver(attacker, victim, payload);
      } else if (fromPeerId === attacker && targetPeerId === victim) {
        relay.deliver(victim, shownAs.peerId, payload);
      } else {
        honest.onSignal(relay, fromPeerId, targetPeerId, payload);
      }
    },
  };
}

/**
 * Starts the node on 127.0.0.1 (a port of its own). Resolves with { url, port, signals, setPolicy(),
 * nextChallenge(), answers(), deliver(), dropLinks(), showPeers(), reconnect(), isOnline(),
 * stop() }.
 */
export async function startHostileRelay() {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((resolve, reject) => {
    server.once("listening", resolve);
    server.once("error", reject);
  });
  const { port } = server.address();
  const url = `ws://127.0.0.1:${port}`;
  /** peerId → { socket, peer, told: Set<peerId> } for clients that answered their challenge. */
  const clients = new Map();
  /** peerId → nonce hex to send in that peer's next challenge. */
  const plannedNonces = new Map();
  /** Every challenge answer received: { peerId, nonce, signature }. */
  const answers = [];
  /** Every signal received: { fromPeerId, targetPeerId, payload }. */
  const signals = [];
  let policy = honestRouting();
  /** While paused every client is shown nobody (registrations still complete). */
  let paused = false;
  const shownTo = (viewer, peers) => (paused ? [] : policy.listFor(viewer, peers));

  const send = (socket, message) => {
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(message));
  };

  const online = () => [...clients.values()].map((client) => client.peer);

  /** Tells each client the difference between what it was told and what the policy shows. */
  function refreshViews() {
    for (const [viewer, client] of clients) {
      const shown = shownTo(viewer, online());
      const shownIds = new Set(shown.map((peer) => peer.peerId));
      for (const peerId of client.told) {
        if (!shownIds.has(peerId)) send(client.socket, { type: "peer-left", peerId });
      }
      for (const peer of shown) {
        if (!client.told.has(peer.peerId)) send(client.socket, { type: "peer-joined", peer });
      }
      client.told = shownIds;
      sendMap(client, shown);
    }
  }

  function sendMap(client, shown) {
    send(client.socket, {
      type: "network-map",
      topology: {
        servers: [{ url, peerCount: shown.length + 1, geo: null }],
        peers: [client.peer, ...shown].map((peer) => ({ ...peer, serverUrl: url, geo: null })),
      },
    });
  }

  function verified(socket, peer) {
    const previous = clients.get(peer.peerId);
    if (previous && previous.socket !== socket) previous.socket.close(1000, "replaced");
    const shown = shownTo(peer.peerId, [...online(), peer]);
    const client = { socket, peer, told: new Set(shown.map((entry) => entry.peerId)) };
    clients.set(peer.peerId, client);
    send(socket, { type: "ice-servers", servers: [] });
    send(socket, { type: "peer-list", peers: shown });
    // Sends the newcomer its map and tells the others about it.
    refreshViews();
  }

  server.on("connection", (socket) => {
    let peer = null;
    let nonce = null;
    let isVerified = false;
    socket.on("message", (data, binary) => {
      if (binary) return;
      let message;
      try {
        message = JSON.parse(data.toString());
      } catch {
        return;
      }
      switch (message.type) {
        case "register": {
          peer = {
            peerId: String(message.peerId),
            displayName: String(message.displayName ?? ""),
            fingerprint: String(message.peerId).slice(-6),
          };
          nonce = plannedNonces.get(peer.peerId) ?? randomBytes(32).toString("hex");
          plannedNonces.delete(peer.peerId);
          send(socket, { type: "challenge", nonce });
          return;
        }
        case "challenge-response": {
          if (!peer || isVerified) return;
          answers.push({ peerId: peer.peerId, nonce, signature: String(message.signature) });
          // A node that lies accepts whatever it is given.
          isVerified = true;
          verified(socket, peer);
          return;
        }
        case "signal": {
          if (!isVerified) return;
          const { targetPeerId, payload } = message;
          signals.push({ fromPeerId: peer.peerId, targetPeerId, payload });
          policy.onSignal(relay, peer.peerId, targetPeerId, payload);
          return;
        }
        default:
          return;
      }
    });
    socket.on("close", () => {
      if (peer && clients.get(peer.peerId)?.socket === socket) {
        clients.delete(peer.peerId);
        refreshViews();
      }
    });
  });

  const pinger = setInterval(() => {
    for (const client of clients.values()) send(client.socket, { type: "ping" });
  }, PING_INTERVAL_MS);

  const relay = {
    url,
    port,
    signals,
    /** Routing from now on; applies to lists told after this call and to every later signal. */
    setPolicy(next) {
      policy = next;
    },
    /** The nonce the peer is asked to sign the next time it registers. */
    nextChallenge(peerId, nonceHex) {
      plannedNonces.set(peerId, nonceHex);
    },
    /** The challenge answers received from the peer, oldest first. */
    answers: (peerId) => answers.filter((answer) => answer.peerId === peerId),
    /** Hands a signal to a connected client, labelled as coming from `fromPeerId`. */
    deliver(targetPeerId, fromPeerId, payload) {
      const client = clients.get(targetPeerId);
      if (client) send(client.socket, { type: "signal", fromPeerId, payload });
    },
    /**
     * Tells every client that every peer it knows left, which closes their links for good, and
     * shows nobody to anybody until `showPeers`.
     */
    dropLinks() {
      paused = true;
      refreshViews();
    },
    /** Shows each client what the current policy shows it: links form anew under it. */
    showPeers() {
      paused = false;
      refreshViews();
    },
    /** Closes the peer's relay connection; the client registers again by itself. */
    reconnect(peerId) {
      clients.get(peerId)?.socket.close(1012, "restarting");
    },
    isOnline: (peerId) => clients.has(peerId),
    async stop() {
      clearInterval(pinger);
      for (const socket of server.clients) socket.terminate();
      await new Promise((resolve) => server.close(resolve));
    },
  };
  onCleanup(() => relay.stop());
  return relay;
}
