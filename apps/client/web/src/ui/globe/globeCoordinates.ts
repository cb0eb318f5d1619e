import type { GeoPoint } from "../../relay/relayMessages";

/** A latitude held to the poles, −90…90 degrees. */
export function clampLatitude(lat: number): number {
  return Math.min(90, Math.max(-90, lat));
}

/** The same meridian expressed within −180…180 degrees (180 stays 180, 190 becomes −170). */
export function wrapLongitude(lng: number): number {
  if (lng >= -180 && lng <= 180) return lng;
  return ((((lng + 180) % 360) + 360) % 360) - 180;
}

/** A point moved by whole degrees that stays on the globe: past a pole it stops, past 180 it wraps. */
export function offsetPoint(point: GeoPoint, dLat: number, dLng: number): GeoPoint {
  return { lat: clampLatitude(point.lat + dLat), lng: wrapLongitude(point.lng + dLng) };
}
