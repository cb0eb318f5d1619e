// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import type { PointOfView } from "../../../src/ui/globe/globeFlight";
import type { GlobeMarker } from "../../../src/ui/globe/globeMarkers";
import {
  GlobeScene,
  globeContent,
  type FrameClock,
  type GlobeRenderer,
} from "../../../src/ui/globe/globeScene";
import { ensureMarkerStyles, markerElement } from "../../../src/ui/globe/markerElement";
import { node, peer, topology } from "./globeFixture";

/** A renderer that records what it is told, starting from a set point of view. */
function fakeRenderer(start: PointOfView | null = { lat: 0, lng: 0, altitude: 2.5 }) {
  const views: PointOfView[] = [];
  const shown: { markers: number; arcs: number }[] = [];
  const resize = vi.fn();
  const renderer: GlobeRenderer & { destroyed: number } = {
    destroyed: 0,
    show: (markers, arcs) => shown.push({ markers: markers.length, arcs: arcs.length }),
    pointOfView: () => views.at(-1) ?? start,
    setPointOfView: (view) => views.push(view),
    resize,
    destroy: () => {
      renderer.destroyed++;
    },
  };
  return { renderer, views, shown, resize };
}

/** Frames run by hand: `advance(ms)` moves the clock and runs the pending frame. */
function manualFrames() {
  let now = 0;
  let pending: (() => void) | null = null;
  const clock: FrameClock & { advance(ms: number): void; pending(): boolean } = {
    now: () => now,
    request: (step) => {
      pending = step;
      return 1;
    },
    cancel: () => {
      pending = null;
    },
    advance: (ms) => {
      now += ms;
      const step = pending;
      pending = null;
      step?.();
    },
    pending: () => pending !== null,
  };
  return clock;
}

const OWN = "own-peer";
const NYC = { lat: 40.7, lng: -74 };
const located = topology([node("wss://a.example", NYC, 1)], [peer(OWN, "wss://a.example", null)]);

describe("a globe scene", () => {
  it("shows markers and arcs, and flies once to the own location over 1300 ms", () => {
    const { renderer, views, shown } = fakeRenderer();
    const frames = manualFrames();
    const scene = new GlobeScene(renderer, frames);
    scene.show(globeContent(located, OWN));
    expect(shown).toEqual([{ markers: 1, arcs: 0 }]);
    for (let i = 0; i < 14; i++) frames.advance(100);
    expect(frames.pending()).toBe(false);
    expect(views.at(-1)).toEqual({ ...NYC, altitude: 0.8 });
    // The flight started where the renderer stood: the first frame is near (0, 0, 2.5).
    expect(views[0]?.altitude).toBeGreaterThan(2);

    // A later map, with the own peer placed elsewhere, redraws without moving the camera.
    const moved = topology(
      [node("wss://a.example", NYC, 1), node("wss://b.example", { lat: 51.5, lng: 0 }, 1)],
      [peer(OWN, "wss://b.example", { lat: 51.5, lng: 0 })],
    );
    const before = views.length;
    scene.show(globeContent(moved, OWN));
    expect(shown.at(-1)).toEqual({ markers: 3, arcs: 2 });
    expect(frames.pending()).toBe(false);
    expect(views.length).toBe(before);
  });

  it("waits with its flight until an own location is known", () => {
    const { renderer, views } = fakeRenderer();
    const frames = manualFrames();
    const scene = new GlobeScene(renderer, frames);
    scene.show(globeContent(topology([node("wss://a.example", null)], []), OWN));
    expect(frames.pending()).toBe(false);
    scene.show(globeContent(located, OWN));
    frames.advance(1300);
    expect(views).toEqual([{ ...NYC, altitude: 0.8 }]);
  });

  it("cancels a running flight and destroys the renderer once when it goes", () => {
    const { renderer, views, shown, resize } = fakeRenderer(null);
    const frames = manualFrames();
    const scene = new GlobeScene(renderer, frames);
    scene.show(globeContent(located, OWN));
    frames.advance(100);
    // Without a point of view the flight starts from (0, 0, 0.9).
    expect(views[0]?.altitude).toBeLessThan(0.9);
    scene.destroy();
    scene.destroy();
    expect(renderer.destroyed).toBe(1);
    expect(frames.pending()).toBe(false);
    scene.show(globeContent(located, OWN));
    scene.resize(10, 10);
    expect(shown.length).toBe(1);
    expect(resize).not.toHaveBeenCalled();
  });
});

describe("a marker element", () => {
  const marker: GlobeMarker = {
    lat: 0,
    lng: 0,
    label: '<img src=x onerror="alert(1)"> (abc123)',
    kind: "remote-peer",
    id: "peer-p1",
    targetId: "p1",
  };

  it("carries its label as text, never markup, and selects its marker on a click", () => {
    const onSelect = vi.fn();
    const element = markerElement(document, marker, onSelect);
    expect(element.querySelector("img")).toBeNull();
    expect(element.textContent).toBe(marker.label);
    expect(element.dataset).toMatchObject({ kind: "remote-peer", target: "p1" });
    element.click();
    expect(onSelect).toHaveBeenCalledWith(marker);
  });

  it("adds the marker styles to the document only once", () => {
    ensureMarkerStyles(document);
    ensureMarkerStyles(document);
    const styles = document.querySelectorAll("#globe-marker-styles");
    expect(styles.length).toBe(1);
    expect(styles[0]?.textContent).toContain("@keyframes globe-pulse");
  });
});
