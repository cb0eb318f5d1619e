import { IceServerList } from "../../src/peers/iceServers";
import { ConnectionManager } from "../../src/peers/ConnectionManager";
import type { KnownGroup } from "../../src/protocol/catalogue";
import { PeerMessageHandlers } from "../../src/protocol/handlerRegistry";
import { createDispatchGuards, PeerMessageDispatcher } from "../../src/protocol/handlePeerMessage";
import type { MessagingContext } from "../../src/protocol/messagingContext";
import type { CallMessage, RoutedType } from "../../src/protocol/peerMessages";
import { CATALOGUE } from "../../src/protocol/catalogue";
import { metrics } from "../../src/base/metrics";
import { FakeStorage } from "../fakeStorage";

export const LOCAL = "ef".repeat(32);
export const PEER = "ab".repeat(32);
export const OTHER = "cd".repeat(32);
export const PEER8 = `${PEER.slice(0, 8)}...`;

export interface Delivery {
  type: RoutedType;
  peerId: string;
  message: unknown;
}

/**
 * A dispatcher whose owners record what reaches them, with a clock the test moves and the
 * metrics counters emptied.
 */
export function dispatchHarness(groups: Record<string, KnownGroup> = {}) {
  metrics.load(new FakeStorage());
  const delivered: Delivery[] = [];
  const callSignals: [string, CallMessage][] = [];
  const handlers = new PeerMessageHandlers();
  for (const type of Object.keys(CATALOGUE) as RoutedType[]) {
    handlers.register(type, (_context, peerId, message) => {
      delivered.push({ type, peerId, message });
    });
  }
  const clock = { now: 1_000_000 };
  const dispatcher = new PeerMessageDispatcher(
    handlers,
    createDispatchGuards(() => clock.now),
  );
  const context: MessagingContext = {
    connMgr: new ConnectionManager({ iceServers: new IceServerList() }),
    identityRef: {
      current: { public_key: LOCAL, fingerprint: LOCAL.slice(-6), display_name: "me" },
    },
    peerX25519Ref: { current: new Map() },
    crSyncMap: new Map(),
    localSiteId: null,
    localPeerId: LOCAL,
    peers: [],
    group: (groupId) => groups[groupId],
    onKeyVerified: () => undefined,
    onKeyWarning: () => undefined,
    onCallSignal: (peerId, message) => {
      callSignals.push([peerId, message]);
    },
    onPeerVersion: () => undefined,
    onKeyRotated: () => undefined,
  };
  return {
    handlers,
    delivered,
    callSignals,
    clock,
    context,
    /** Handles one frame from `from` (an object is serialised first). */
    receive(frame: unknown, from = PEER): Promise<void> {
      const text = typeof frame === "string" ? frame : JSON.stringify(frame);
      return dispatcher.handle(context, from, text);
    },
    rejected: () => metrics.get("webrtc.rejected"),
    rateLimited: () => metrics.get("webrtc.rate_limited"),
    handlerFailed: () => metrics.get("webrtc.handler_failed"),
  };
}
