import type { GeoPoint } from "../../relay/relayMessages";
import { offsetPoint } from "./globeCoordinates";

/** Largest jitter in either direction, in degrees. */
export const MAX_JITTER_DEGREES = 0.25;

export interface JitterOffset {
  lat: number;
  lng: number;
}

/** The peer ID's 32-bit hash: n = 31 × n + c over its UTF-16 code units, signed 32-bit each step. */
export function peerIdHash(peerId: string): number {
  let n = 0;
  for (let i = 0; i < peerId.length; i++) {
    n = (31 * n + peerId.charCodeAt(i)) | 0;
  }
  return n;
}

/** The fixed offset of one peer's marker (each part within ±0.25 degrees), so that peers at one place stay apart. */
export function markerJitter(peerId: string): JitterOffset {
  const n = peerIdHash(peerId);
  const spread = 2 * MAX_JITTER_DEGREES;
  return {
    lat: ((n & 255) / 255 - 0.5) * spread,
    lng: (((n >> 8) & 255) / 255 - 0.5) * spread,
  };
}

/** Where a peer at `geo` is drawn: its location plus its jitter, kept on the globe near the poles and at 180. */
export function jitteredPosition(geo: GeoPoint, peerId: string): GeoPoint {
  const offset = markerJitter(peerId);
  return offsetPoint(geo, offset.lat, offset.lng);
}
