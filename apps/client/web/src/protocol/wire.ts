import { PROTOCOL_VERSION } from "./limits";

/** A peer message as a sender builds it: a type and that type's members. */
export interface OutgoingPeerMessage {
  type: string;
  [member: string]: unknown;
}

/**
 * Serialises a peer message for a data channel with the protocol version `v` set. Members whose
 * value is undefined are left out of the text.
 */
export function wire(message: OutgoingPeerMessage): string {
  return JSON.stringify({ ...message, v: PROTOCOL_VERSION });
}
