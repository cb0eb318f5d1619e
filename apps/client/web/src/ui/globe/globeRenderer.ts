import Globe from "globe.gl";
import earthTexture from "globe-earth-texture";
import type { GlobeArc, GlobeArcKind } from "./globeArcs";
import type { GlobeMarker } from "./globeMarkers";
import type { GlobeRenderer } from "./globeScene";
import { ensureMarkerStyles, markerElement } from "./markerElement";

interface ArcLook {
  color: string;
  dashLength: number;
  dashGap: number;
  stroke: number;
}

const ARC_LOOKS: Record<GlobeArcKind, ArcLook> = {
  federation: { color: "#f59e0b88", dashLength: 0.4, dashGap: 0.2, stroke: 0.5 },
  "peer-server": { color: "#3b82f644", dashLength: 0.6, dashGap: 0.3, stroke: 0.3 },
};
const ARC_DASH_ANIMATE_MS = 2000;

function look(arc: object): ArcLook {
  return ARC_LOOKS[(arc as GlobeArc).kind];
}

/**
 * The globe.gl renderer in `container`: transparent background, the Earth texture shipped with
 * the page, atmosphere, no automatic rotation, damped controls, markers as elements (see
 * markerElement) and animated dashed arcs. Loaded on demand: this module pulls in three.js.
 */
export function createGlobeRenderer(
  container: HTMLElement,
  onSelect: (marker: GlobeMarker) => void,
): GlobeRenderer {
  const doc = container.ownerDocument;
  ensureMarkerStyles(doc);
  const globe = new Globe(container)
    .backgroundColor("rgba(0,0,0,0)")
    .globeImageUrl(earthTexture)
    .showAtmosphere(true)
    .atmosphereColor("#334155")
    .atmosphereAltitude(0.15)
    .width(container.clientWidth)
    .height(container.clientHeight)
    .htmlLat("lat")
    .htmlLng("lng")
    .htmlAltitude(0.01)
    .htmlElement((marker) => markerElement(doc, marker as GlobeMarker, onSelect))
    .arcStartLat("startLat")
    .arcStartLng("startLng")
    .arcEndLat("endLat")
    .arcEndLng("endLng")
    .arcColor((arc: object) => [look(arc).color, look(arc).color])
    .arcDashLength((arc) => look(arc).dashLength)
    .arcDashGap((arc) => look(arc).dashGap)
    .arcStroke((arc) => look(arc).stroke)
    .arcDashAnimateTime(ARC_DASH_ANIMATE_MS);
  // The camera controls are three.js's OrbitControls (whose types the page does not carry).
  const controls = globe.controls() as unknown as { autoRotate: boolean; enableDamping: boolean };
  controls.autoRotate = false;
  controls.enableDamping = true;

  return {
    show(markers: GlobeMarker[], arcs: GlobeArc[]) {
      globe.htmlElementsData(markers).arcsData(arcs);
    },
    pointOfView() {
      return globe.pointOfView();
    },
    setPointOfView(view) {
      globe.pointOfView(view, 0);
    },
    resize(width, height) {
      globe.width(width).height(height);
    },
    destroy() {
      globe._destructor();
      container.replaceChildren();
    },
  };
}
