import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deviceId } from "../../src/relay/deviceId";
import {
  GEO_KEY,
  getCachedLocation,
  ipGeolocate,
  locateSelf,
  type FetchJson,
  type LocateEnvironment,
} from "../../src/relay/location";
import { FakeStorage } from "../fakeStorage";
import { captureLog } from "../protocol/logLines";

const NOW = 1_700_000_000_000;
const DAY = 86_400_000;

function geolocation(outcome: { lat: number; lng: number } | { error: string }) {
  const getCurrentPosition = vi.fn<Geolocation["getCurrentPosition"]>((success, failure) => {
    if ("error" in outcome) failure?.({ message: outcome.error } as GeolocationPositionError);
    else
      success({ coords: { latitude: outcome.lat, longitude: outcome.lng } } as GeolocationPosition);
  });
  return { getCurrentPosition };
}

const answering = (body: unknown, ok = true): FetchJson =>
  vi.fn(() => Promise.resolve({ ok, json: () => Promise.resolve(body) }));

describe("cached location", () => {
  it.each<[string, string | null, { lat: number; lng: number } | null]>([
    [
      "one a day old",
      JSON.stringify({ geo: { lat: 1, lng: 2 }, ts: NOW - DAY }),
      { lat: 1, lng: 2 },
    ],
    ["one eight days old", JSON.stringify({ geo: { lat: 1, lng: 2 }, ts: NOW - 8 * DAY }), null],
    ["one without a time", JSON.stringify({ geo: { lat: 1, lng: 2 } }), { lat: 1, lng: 2 }],
    ["one with a text latitude", JSON.stringify({ geo: { lat: "1", lng: 2 }, ts: NOW }), null],
    ["one outside the ranges", JSON.stringify({ geo: { lat: 1, lng: 181 }, ts: NOW }), null],
    ["unreadable text", "{geo", null],
    ["nothing", null, null],
  ])("uses %s accordingly", (_label, stored, expected) => {
    const storage = new FakeStorage(stored === null ? {} : { [GEO_KEY]: stored });
    expect(getCachedLocation(storage, NOW)).toEqual(expected);
  });
});

describe("locateSelf", () => {
  let storage: FakeStorage;
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    storage = new FakeStorage();
    log = captureLog();
  });

  const env = (overrides: Partial<LocateEnvironment>): LocateEnvironment => ({
    fetch: answering({}),
    ipLocationUrl: "https://ip.example/json/",
    storage,
    now: () => NOW,
    ...overrides,
  });

  it("asks the platform for a coarse fix of up to an hour within 4 s and stores it", async () => {
    const platform = geolocation({ lat: 48.1, lng: 11.5 });
    await expect(locateSelf(env({ geolocation: platform }))).resolves.toEqual({
      lat: 48.1,
      lng: 11.5,
    });
    expect(platform.getCurrentPosition.mock.calls[0]?.[2]).toEqual({
      enableHighAccuracy: false,
      timeout: 4000,
      maximumAge: 3_600_000,
    });
    expect(JSON.parse(storage.items.get(GEO_KEY) ?? "")).toEqual({
      geo: { lat: 48.1, lng: 11.5 },
      ts: NOW,
    });
  });

  it("takes no location from a platform fix at latitude 91 and stores nothing", async () => {
    await expect(
      locateSelf(env({ geolocation: geolocation({ lat: 91, lng: 0 }) })),
    ).resolves.toBeNull();
    expect(storage.items.has(GEO_KEY)).toBe(false);
  });

  it("falls back to the IP service when the platform fails", async () => {
    const fetch = answering({ status: "success", lat: 52.5, lon: 13.4 });
    const result = await locateSelf(env({ geolocation: geolocation({ error: "denied" }), fetch }));
    expect(result).toEqual({ lat: 52.5, lng: 13.4 });
    expect(log.texts("warn")).toEqual(["[discovery] geolocation unavailable: denied"]);
    expect(getCachedLocation(storage, NOW)).toEqual({ lat: 52.5, lng: 13.4 });
  });

  it("asks no one when the platform fails and no IP service is configured", async () => {
    const fetch = answering({ status: "success", lat: 1, lon: 1 });
    const platform = geolocation({ error: "denied" });
    await expect(
      locateSelf(env({ geolocation: platform, fetch, ipLocationUrl: "" })),
    ).resolves.toBeNull();
    expect(fetch).not.toHaveBeenCalled();
    expect(storage.items.has(GEO_KEY)).toBe(false);
  });

  it("has no location, and asks no service, when the platform offers no geolocation", async () => {
    const fetch = answering({ status: "success", lat: 1, lon: 1 });
    await expect(locateSelf(env({ fetch }))).resolves.toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe("ipGeolocate", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const env = (fetch: FetchJson): LocateEnvironment => ({
    fetch,
    ipLocationUrl: "https://ip.example/json/",
    storage: new FakeStorage(),
  });

  it.each<[string, FetchJson]>([
    ["a failing status", answering({ status: "success", lat: 1, lon: 1 }, false)],
    ["a body without success", answering({ status: "fail", lat: 1, lon: 1 })],
    ["text coordinates", answering({ status: "success", lat: "1", lon: 1 })],
    ["coordinates out of range", answering({ status: "success", lat: -91, lon: 1 })],
    ["a network error", vi.fn(() => Promise.reject(new TypeError("offline")))],
    [
      "an unreadable body",
      vi.fn(() => Promise.resolve({ ok: true, json: () => Promise.reject(new SyntaxError("x")) })),
    ],
  ])("gives null for %s", async (_label, fetch) => {
    await expect(ipGeolocate(env(fetch))).resolves.toBeNull();
  });

  it("gives up after 4000 ms", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const fetch: FetchJson = vi.fn(
      (_url: string, init: { signal: AbortSignal }) =>
        new Promise<never>((_resolve, reject) => {
          signal = init.signal;
          init.signal.addEventListener("abort", () => {
            reject(new DOMException("aborted", "AbortError"));
          });
        }),
    );
    const result = ipGeolocate(env(fetch));
    await vi.advanceTimersByTimeAsync(3999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBeNull();
  });
});

describe("device ID", () => {
  it("is made once and kept", () => {
    const storage = new FakeStorage();
    const first = deviceId(storage, () => "0f8fad5b-d9cb-469f-a165-70867728950e");
    expect(first).toBe("0f8fad5b-d9cb-469f-a165-70867728950e");
    expect(deviceId(storage, () => "7c9e6679-7425-40de-944b-e07fc1f90ae7")).toBe(first);
    expect(storage.items.get("hushlane:device-id")).toBe(first);
  });
});
