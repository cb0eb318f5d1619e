import { describe, expect, it } from "vitest";
import { jitteredPosition, markerJitter, peerIdHash } from "../../../src/ui/globe/markerJitter";

describe("marker jitter", () => {
  // Hashes checked against 64-bit arithmetic cut to 32 bits after every step.
  it.each([
    { id: "abc", hash: 96354, lat: -0.0578, lng: -0.0147 },
    { id: "peer-7f3a9c2e", hash: -1158335835, lat: 0.0735, lng: -0.152 },
    { id: "\u20ac\u20ac\u20ac\u20ac\u20ac", hash: -608127572, lat: 0.0873, lng: 0.1049 },
    { id: "\u{1F600}", hash: 1772899, lat: -0.0559, lng: -0.2245 },
    { id: "", hash: 0, lat: -0.25, lng: -0.25 },
  ])("offsets $id (hash $hash) by $lat, $lng degrees", ({ id, hash, lat, lng }) => {
    expect(peerIdHash(id)).toBe(hash);
    const offset = markerJitter(id);
    expect(offset.lat).toBeCloseTo(lat, 4);
    expect(offset.lng).toBeCloseTo(lng, 4);
  });

  it("places two peers at one place apart, and one peer always at the same spot", () => {
    const place = { lat: 48.85, lng: 2.35 };
    const first = jitteredPosition(place, "peer-one");
    expect(jitteredPosition(place, "peer-two")).not.toEqual(first);
    expect(jitteredPosition(place, "peer-one")).toEqual(first);
  });

  it.each([
    { name: "past the north pole", at: { lat: 90, lng: 0 }, id: "xyz", expected: { lat: 90 } },
    { name: "past the south pole", at: { lat: -90, lng: 0 }, id: "abc", expected: { lat: -90 } },
  ])("stops at the pole rather than passing it: $name", ({ at, id, expected }) => {
    expect(jitteredPosition(at, id).lat).toBe(expected.lat);
  });

  it("wraps a peer pushed past the 180th meridian onto the other side", () => {
    // "abc" moves west, so one just west of −180 comes back at +179.9…
    const west = jitteredPosition({ lat: 0, lng: -180 }, "abc");
    expect(west.lng).toBeCloseTo(180 - 0.0147, 4);
  });
});
