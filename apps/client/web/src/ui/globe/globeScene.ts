import type { GeoPoint, NetworkTopology } from "../../relay/relayMessages";
import { buildGlobeArcs, type GlobeArc } from "./globeArcs";
import {
  claimFlight,
  FLIGHT_DURATION_MS,
  flightPointOfView,
  ownLocation,
  type PointOfView,
} from "./globeFlight";
import { buildGlobeMarkers, type GlobeMarker } from "./globeMarkers";

/** What the globe shows for one topology: its markers, its arcs and where the own peer is. */
export interface GlobeContent {
  markers: GlobeMarker[];
  arcs: GlobeArc[];
  own: GeoPoint | null;
}

export function globeContent(topology: NetworkTopology, ownPeerId: string): GlobeContent {
  return {
    markers: buildGlobeMarkers(topology, ownPeerId),
    arcs: buildGlobeArcs(topology),
    own: ownLocation(topology, ownPeerId),
  };
}

/** The 3-D renderer as the scene drives it; the renderer is set up (texture, layers) when made. */
export interface GlobeRenderer {
  show(markers: GlobeMarker[], arcs: GlobeArc[]): void;
  /** The current point of view, null when none is set. */
  pointOfView(): PointOfView | null;
  /** Sets the point of view at once, without a transition. */
  setPointOfView(view: PointOfView): void;
  resize(width: number, height: number): void;
  destroy(): void;
}

/** Animation frames and their clock (the browser's by default). */
export interface FrameClock {
  now(): number;
  request(step: () => void): number;
  cancel(handle: number): void;
}

export const browserFrames: FrameClock = {
  now: () => performance.now(),
  request: (step) => requestAnimationFrame(step),
  cancel: (handle) => {
    cancelAnimationFrame(handle);
  },
};

/**
 * One globe on screen: shows each topology's content and, the first time an own location is
 * known, flies there (once per globe; later updates never move the camera). Destroying it
 * cancels a running flight and destroys the renderer; later calls do nothing.
 */
export class GlobeScene {
  private flown = false;
  private frame: number | null = null;
  private destroyed = false;

  constructor(
    private readonly renderer: GlobeRenderer,
    private readonly frames: FrameClock = browserFrames,
  ) {}

  show(content: GlobeContent): void {
    if (this.destroyed) return;
    this.renderer.show(content.markers, content.arcs);
    const claim = claimFlight(this.flown, content.own);
    this.flown = claim.flown;
    if (claim.flyTo) this.fly(claim.flyTo);
  }

  resize(width: number, height: number): void {
    if (!this.destroyed) this.renderer.resize(width, height);
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
    this.renderer.destroy();
  }

  private fly(target: GeoPoint): void {
    const from = this.renderer.pointOfView();
    const start = this.frames.now();
    const step = () => {
      const elapsed = this.frames.now() - start;
      this.renderer.setPointOfView(flightPointOfView(from, target, elapsed));
      this.frame = elapsed < FLIGHT_DURATION_MS ? this.frames.request(step) : null;
    };
    this.frame = this.frames.request(step);
  }
}
