import type { GlobeMarker } from "./globeMarkers";

const STYLE_ID = "globe-marker-styles";

/** Marker looks: node triangle, peer circle, own peer pulsing, label as a hover tooltip. */
const MARKER_CSS = `
.globe-marker { position: relative; cursor: pointer; pointer-events: auto; transform: translate(-50%, -50%); }
.globe-marker__shape { display: block; }
.globe-marker--server .globe-marker__shape {
  width: 0; height: 0; border-left: 6px solid transparent; border-right: 6px solid transparent;
  border-bottom: 10px solid #22c55e; filter: drop-shadow(0 0 4px #22c55e88);
}
.globe-marker--remote-peer .globe-marker__shape, .globe-marker--local-peer .globe-marker__shape {
  width: 8px; height: 8px; box-sizing: border-box; border-radius: 50%;
  background: #3b82f6; border: 1px solid #2563eb; box-shadow: 0 0 4px #3b82f688;
}
.globe-marker--local-peer .globe-marker__shape { animation: globe-pulse 2s infinite; }
@keyframes globe-pulse {
  0%, 100% { box-shadow: 0 0 4px #3b82f688; }
  50% { box-shadow: 0 0 10px #3b82f6cc, 0 0 20px #3b82f644; }
}
.globe-marker__label {
  position: absolute; bottom: 100%; left: 50%; transform: translate(-50%, -4px);
  white-space: nowrap; font: 11px monospace; color: #e2e8f0; background: #1e293b;
  border: 1px solid #334155; border-radius: 4px; padding: 2px 6px;
  opacity: 0; transition: opacity 0.15s; pointer-events: none;
}
.globe-marker:hover .globe-marker__label { opacity: 1; }
`;

/** Adds the marker styles to the document once (under the id "globe-marker-styles"). */
export function ensureMarkerStyles(doc: Document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement("style");
  style.id = STYLE_ID;
  style.textContent = MARKER_CSS;
  doc.head.append(style);
}

/**
 * The element drawn for one marker: its shape and its label, the label set as text (relay-given
 * names are never markup). A click selects the marker.
 */
export function markerElement(
  doc: Document,
  marker: GlobeMarker,
  onSelect: (marker: GlobeMarker) => void,
): HTMLElement {
  const element = doc.createElement("div");
  element.className = `globe-marker globe-marker--${marker.kind}`;
  element.dataset.kind = marker.kind;
  element.dataset.target = marker.targetId;
  const shape = doc.createElement("span");
  shape.className = "globe-marker__shape";
  const label = doc.createElement("span");
  label.className = "globe-marker__label";
  label.textContent = marker.label;
  element.append(shape, label);
  element.addEventListener("click", () => {
    onSelect(marker);
  });
  return element;
}
