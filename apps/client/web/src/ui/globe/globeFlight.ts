import type { GeoPoint, NetworkTopology } from "../../relay/relayMessages";
import { wrapLongitude } from "./globeCoordinates";
import { nodeLocations, peerMarkerPosition } from "./globeMarkers";

/** The renderer's point of view: where the camera looks and from how high (in globe radii). */
export interface PointOfView {
  lat: number;
  lng: number;
  altitude: number;
}

export const FLIGHT_DURATION_MS = 1300;
export const FLIGHT_ALTITUDE = 0.8;
/** The point of view a flight starts from when the renderer has none set. */
export const DEFAULT_POINT_OF_VIEW: PointOfView = { lat: 0, lng: 0, altitude: 0.9 };

/**
 * Where the view centres for the own peer: its marker's position when it has a location, else
 * its node's location when that node is located, else null.
 */
export function ownLocation(topology: NetworkTopology, ownPeerId: string): GeoPoint | null {
  const nodes = nodeLocations(topology);
  let own: GeoPoint | null = null;
  for (const peer of topology.peers) {
    if (peer.peerId !== ownPeerId) continue;
    own = peerMarkerPosition(peer) ?? nodes.get(peer.serverUrl) ?? own;
  }
  return own;
}

/** The cubic ease-out 1 − (1 − t)³. */
export function easeOutCubic(t: number): number {
  return 1 - (1 - t) ** 3;
}

/** Degrees travelled eastwards from one longitude to another, 0 ≤ result < 360. */
export function eastwardDegrees(fromLng: number, toLng: number): number {
  return (((toLng - fromLng) % 360) + 360) % 360;
}

/**
 * The point of view `elapsedMs` into the flight from `from` (the default view when null) to
 * `target` at altitude 0.8: eased alike in latitude, eastward longitude and altitude; from 1300 ms
 * on it is exactly the target.
 */
export function flightPointOfView(
  from: PointOfView | null,
  target: GeoPoint,
  elapsedMs: number,
): PointOfView {
  if (elapsedMs >= FLIGHT_DURATION_MS) {
    return { lat: target.lat, lng: target.lng, altitude: FLIGHT_ALTITUDE };
  }
  const start = from ?? DEFAULT_POINT_OF_VIEW;
  const eased = easeOutCubic(Math.max(0, elapsedMs) / FLIGHT_DURATION_MS);
  return {
    lat: start.lat + (target.lat - start.lat) * eased,
    lng: wrapLongitude(start.lng + eastwardDegrees(start.lng, target.lng) * eased),
    altitude: start.altitude + (FLIGHT_ALTITUDE - start.altitude) * eased,
  };
}

/** Whether this globe has flown yet, and where it flies now: only the first known own location is flown to. */
export interface FlightClaim {
  flown: boolean;
  flyTo: GeoPoint | null;
}

/** The one flight of a globe: a target is returned once, the first time there is one, never again. */
export function claimFlight(flown: boolean, target: GeoPoint | null): FlightClaim {
  if (flown || !target) return { flown, flyTo: null };
  return { flown: true, flyTo: target };
}
