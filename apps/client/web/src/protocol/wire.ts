import { PROTOCOL_VERSION } from "./limits";
import type { PeerMessageMap, RoutedType } from "./peerMessages";

/**
 * A peer message as a sender builds it: a routed type with the members the receiver's checks
 * hand to its owner, so the compiler holds senders to what receivers accept.
 */
export type OutgoingPeerMessage = {
  [Type in RoutedType]: { type: Type } & PeerMessageMap[Type];
}[RoutedType];

/**
 * Serialises a peer message for a data channel with the protocol version `v` set. Members whose
 * value is undefined are left out of the text.
 */
export function wire(message: OutgoingPeerMessage): string {
  return JSON.stringify({ ...message, v: PROTOCOL_VERSION });
}
