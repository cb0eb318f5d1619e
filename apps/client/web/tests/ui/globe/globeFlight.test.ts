import { describe, expect, it } from "vitest";
import {
  claimFlight,
  eastwardDegrees,
  flightPointOfView,
  type PointOfView,
} from "../../../src/ui/globe/globeFlight";

const TARGET = { lat: 40, lng: -100 };

describe("the flight to the own location", () => {
  it("flies from the default view (0, 0, 0.9) and ends exactly on the target at altitude 0.8", () => {
    expect(flightPointOfView(null, TARGET, 0)).toEqual({ lat: 0, lng: 0, altitude: 0.9 });
    expect(flightPointOfView(null, TARGET, 1300)).toEqual({ lat: 40, lng: -100, altitude: 0.8 });
    expect(flightPointOfView(null, TARGET, 5000)).toEqual({ lat: 40, lng: -100, altitude: 0.8 });
  });

  it("eases out cubically, alike in latitude, longitude and altitude", () => {
    // Halfway in time is 1 − 0.5³ = 7/8 of the way.
    const from: PointOfView = { lat: 0, lng: 0, altitude: 2 };
    const mid = flightPointOfView(from, { lat: 80, lng: 160 }, 650);
    expect(mid.lat).toBeCloseTo(70, 9);
    expect(mid.lng).toBeCloseTo(140, 9);
    expect(mid.altitude).toBeCloseTo(2 - 1.2 * 0.875, 9);
  });

  it.each([
    { from: 0, to: -100, east: 260 },
    { from: 170, to: -170, east: 20 },
    { from: -170, to: 170, east: 340 },
    { from: 30, to: 30, east: 0 },
    { from: 10, to: 370, east: 0 },
  ])("travels eastwards from $from to $to: $east degrees", ({ from, to, east }) => {
    expect(eastwardDegrees(from, to)).toBeCloseTo(east, 9);
  });

  it("crosses the 180th meridian eastwards and keeps every frame's longitude on the globe", () => {
    const from: PointOfView = { lat: 0, lng: 170, altitude: 0.9 };
    const lngs = [100, 300, 650, 1000].map(
      (ms) => flightPointOfView(from, { lat: 0, lng: -170 }, ms).lng,
    );
    for (const lng of lngs) expect(Math.abs(lng)).toBeLessThanOrEqual(180);
    expect(lngs[0]).toBeGreaterThan(170);
    expect(lngs[3]).toBeLessThan(-170 + 1);
    expect(lngs[3]).toBeGreaterThan(-180);
  });

  it("happens once per globe: later locations, even new ones, do not move the camera", () => {
    const none = claimFlight(false, null);
    expect(none).toEqual({ flown: false, flyTo: null });
    const first = claimFlight(none.flown, TARGET);
    expect(first).toEqual({ flown: true, flyTo: TARGET });
    expect(claimFlight(first.flown, TARGET)).toEqual({ flown: true, flyTo: null });
    expect(claimFlight(first.flown, { lat: -33, lng: 151 })).toEqual({ flown: true, flyTo: null });
  });
});
