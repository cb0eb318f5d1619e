import { log } from "../base/logger";
import { readLocal, writeLocal, type KeyValueStorage } from "../base/localSettings";
import type { GeoPoint } from "./relayMessages";

export const GEO_KEY = "hushlane:geo";
/** A cached location is used for seven days. */
export const GEO_CACHE_MS = 604_800_000;
/** Both the platform and the IP service get this long to answer. */
export const LOCATE_TIMEOUT_MS = 4000;
/** A platform position up to an hour old is good enough. */
export const PLATFORM_MAX_AGE_MS = 3_600_000;

/** A point within the ranges of latitude and longitude, or null. */
export function toGeoPoint(lat: unknown, lng: unknown): GeoPoint | null {
  if (typeof lat !== "number" || typeof lng !== "number") return null;
  if (!Number.isFinite(lat) || !Number.isFinite(lng)) return null;
  if (lat < -90 || lat > 90 || lng < -180 || lng > 180) return null;
  return { lat, lng };
}

/** The stored location when it is readable and not older than seven days (no time: fresh). */
export function getCachedLocation(storage?: KeyValueStorage, now = Date.now()): GeoPoint | null {
  let stored: unknown;
  try {
    stored = JSON.parse(readLocal(GEO_KEY, storage) ?? "null");
  } catch {
    return null;
  }
  if (typeof stored !== "object" || stored === null) return null;
  const { geo, ts } = stored as { geo?: unknown; ts?: unknown };
  if (typeof geo !== "object" || geo === null) return null;
  const point = toGeoPoint((geo as { lat?: unknown }).lat, (geo as { lng?: unknown }).lng);
  if (point === null) return null;
  if (typeof ts === "number" && now - ts > GEO_CACHE_MS) return null;
  return point;
}

function storeLocation(point: GeoPoint, storage: KeyValueStorage | undefined, now: number): void {
  writeLocal(GEO_KEY, JSON.stringify({ geo: point, ts: now }), storage);
}

export type FetchJson = (
  url: string,
  init: { signal: AbortSignal },
) => Promise<{ ok: boolean; json(): Promise<unknown> }>;

export interface LocateEnvironment {
  /** The platform's geolocation, absent when it offers none. */
  geolocation?: Pick<Geolocation, "getCurrentPosition">;
  fetch: FetchJson;
  /** The public IP geolocation service's JSON endpoint; empty when none is configured. */
  ipLocationUrl: string;
  storage?: KeyValueStorage;
  now?: () => number;
}

/**
 * The location the public IP geolocation service reports (`status` "success" with numeric `lat`
 * and `lon`), stored on success; null on any failure or after 4000 ms, and at once, asking no
 * one, when no service is configured.
 */
export async function ipGeolocate(env: LocateEnvironment): Promise<GeoPoint | null> {
  if (env.ipLocationUrl === "") return null;
  const controller = new AbortController();
  const timer = setTimeout(() => {
    controller.abort();
  }, LOCATE_TIMEOUT_MS);
  try {
    const response = await env.fetch(env.ipLocationUrl, { signal: controller.signal });
    if (!response.ok) return null;
    const body = await response.json();
    if (typeof body !== "object" || body === null) return null;
    const { status, lat, lon } = body as { status?: unknown; lat?: unknown; lon?: unknown };
    if (status !== "success") return null;
    const point = toGeoPoint(lat, lon);
    if (point !== null) storeLocation(point, env.storage, (env.now ?? Date.now)());
    return point;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * A fresh own location: the platform's (low accuracy, 4000 ms, a position up to an hour old),
 * else, when the platform fails, the IP service's; null when neither answers or the platform
 * has no geolocation at all. The client works without one.
 */
export function locateSelf(env: LocateEnvironment): Promise<GeoPoint | null> {
  const { geolocation } = env;
  if (!geolocation) return Promise.resolve(null);
  return new Promise((resolve) => {
    geolocation.getCurrentPosition(
      (position) => {
        const point = toGeoPoint(position.coords.latitude, position.coords.longitude);
        if (point !== null) storeLocation(point, env.storage, (env.now ?? Date.now)());
        resolve(point);
      },
      (error) => {
        log.discovery.warn("geolocation unavailable:", error.message);
        void ipGeolocate(env).then(resolve);
      },
      { enableHighAccuracy: false, timeout: LOCATE_TIMEOUT_MS, maximumAge: PLATFORM_MAX_AGE_MS },
    );
  });
}
