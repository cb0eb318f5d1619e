import { identity } from "../native/identityCommands";
import type { SignalPayload } from "../relay/relayMessages";
import { metrics } from "../base/metrics";
import { decryptedBodyProbe } from "../stores/decryptedBodyCache";
import type { LinkProofState } from "./linkProof";
import { NetworkSession } from "./NetworkSession";

/**
 * The network API for end-to-end tests, on `window.__hushlaneNetwork`. Only the end-to-end build
 * (Vite mode "e2e", which adds this module to the page) contains it; shipped pages do not.
 */
export interface NetworkTestHooks {
  /**
   * Creates and loads an identity over the bridge and answers its peer ID. The page stays on the
   * landing screen, so the main screen's own session never competes with the one started here.
   */
  createIdentity(username: string, password: string): Promise<string>;
  /** Starts the one session of this page; answers the own peer ID (null without an identity). */
  start(): Promise<string | null>;
  stop(): void;
  /** The state in plain JSON, with the signals this page has sent. */
  snapshot(): NetworkTestSnapshot;
  switchNode(url: string): void;
  /** Closes the data channel of the link to `peerId` as a lost link would. */
  killLink(peerId: string): boolean;
  /**
   * From now on records when each message's opened body reaches the decrypted-body cache
   * (`performance.now()`, the first time per message id); clears what was recorded before.
   */
  recordOpenedBodies(): void;
  /** The recorded times by message id. */
  openedBodyTimes(): Record<string, number>;
}

export interface NetworkTestSnapshot {
  connected: boolean;
  reconnectAttempt: number;
  hopping: boolean;
  connectedServerUrl: string | null;
  peers: string[];
  connectedPeerIds: string[];
  reconnectingPeerIds: string[];
  /** Proof state of each open link whose proof has started, by peer ID. */
  linkProofs: Record<string, LinkProofState>;
  /** The page's metric counters (e.g. "links.proven"). */
  metrics: Record<string, number>;
  /** Offers this page sent, per target peer (ICE restarts included). */
  offersSent: Record<string, number>;
  /** How often the session ran its start-up loads. */
  startupLoads: number;
  /** Relay clients the session made. */
  relayClients: number;
}

function install(target: Window & { __hushlaneNetwork?: NetworkTestHooks }): void {
  let session: NetworkSession | null = null;
  const offersSent: Record<string, number> = {};
  let startupLoads = 0;
  let relayClients = 0;
  const openedAt = new Map<string, number>();

  const countOffer = (targetPeerId: string, payload: SignalPayload): void => {
    if (payload.type === "offer") offersSent[targetPeerId] = (offersSent[targetPeerId] ?? 0) + 1;
  };

  target.__hushlaneNetwork = {
    async createIdentity(username, password) {
      await identity.setupIdentity(username, password, username);
      return (await identity.getIdentityInfo()).public_key;
    },
    async start() {
      session ??= new NetworkSession({
        features: {
          loads: [
            () => {
              startupLoads += 1;
              return Promise.resolve();
            },
          ],
        },
        relayClientCreated: (client) => {
          relayClients += 1;
          const send = client.sendSignal.bind(client);
          client.sendSignal = (targetPeerId, payload) => {
            countOffer(targetPeerId, payload);
            send(targetPeerId, payload);
          };
        },
      });
      await session.start();
      return session.identityRef.current?.public_key ?? null;
    },
    stop() {
      session?.stop();
    },
    snapshot() {
      const state = session?.state.snapshot();
      return {
        connected: state?.connected ?? false,
        reconnectAttempt: state?.reconnectAttempt ?? 0,
        hopping: state?.hopping ?? false,
        connectedServerUrl: state?.connectedServerUrl ?? null,
        peers: state?.peers.map((peer) => peer.peerId) ?? [],
        connectedPeerIds: [...(state?.connectedPeerIds ?? [])],
        reconnectingPeerIds: [...(state?.reconnectingPeerIds ?? [])],
        linkProofs: Object.fromEntries(state?.linkProofs ?? []),
        metrics: Object.fromEntries(metrics.entries()),
        offersSent: { ...offersSent },
        startupLoads,
        relayClients,
      };
    },
    switchNode(url) {
      session?.switchNode(url);
    },
    killLink(peerId) {
      const channel = session?.connMgr.get(peerId)?.dataChannel;
      if (!channel) return false;
      channel.close();
      return true;
    },
    recordOpenedBodies() {
      openedAt.clear();
      decryptedBodyProbe.onCached = (messageId) => {
        if (!openedAt.has(messageId)) openedAt.set(messageId, performance.now());
      };
    },
    openedBodyTimes() {
      return Object.fromEntries(openedAt);
    },
  };
}

if (import.meta.env.MODE === "e2e") install(window);
