import type { PeerMessageHandlers } from "../protocol/handlerRegistry";
import type { KnownGroup } from "../protocol/catalogue";
import type { CallMessage } from "../protocol/peerMessages";
import type { KnownKeyRow } from "../stores/knownKeyRow";
import type { ChannelOpenSteps } from "./channelOpenSteps";

export type { KnownKeyRow };

export type PresenceStatus = "online" | "away";

/**
 * What the messaging, contact, group, sync, transfer and call features plug into a network
 * session. Every member is optional: a feature that is not built leaves its part out, and the
 * session then does nothing in its place.
 */
export interface NetworkFeatures {
  /** Start-up step 1: notification permission and sound. */
  prepare?(): void;
  /** Start-up step 2: the store loads, awaited one after another in this order. */
  loads?: readonly (() => Promise<void>)[];
  /** The display names of the pinned keys, for the name directory. */
  knownKeyNames?(rows: readonly KnownKeyRow[]): void;
  /** Accepted contacts: retried when their link drops, counted by the reachability check. */
  contacts?: {
    isAccepted(peerId: string): boolean;
    acceptedIds(): readonly string[];
  };
  /** A group of the group store, for the dispatcher's membership and creator checks. */
  group?(groupId: string): KnownGroup | undefined;
  /** Registers the owners of received message types. */
  registerHandlers?(handlers: PeerMessageHandlers): void;
  /** Fills the on-open slots the features own. */
  registerOpenSteps?(steps: ChannelOpenSteps): void;
  /** Clean-up when a peer's link closes: typing, transfers, call, presence entry. */
  linkClosed?(peerId: string): void;
  /** Track events of a link, for the call controller. */
  track?(peerId: string, event: RTCTrackEvent): void;
  /** Call and voice messages, for the call controller. */
  callSignal?(peerId: string, message: CallMessage): void;
  /** The local presence tracker and the stored status of peers. */
  presence?: {
    start(): void;
    stop(): void;
    statusOf(peerId: string): PresenceStatus | undefined;
  };
  /** Teardown of what the features hold (typing timers and the like). */
  stop?(): void;
}
