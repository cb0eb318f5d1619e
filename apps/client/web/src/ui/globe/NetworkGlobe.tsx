import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../base/errorText";
import { log } from "../../base/logger";
import type { NetworkTopology } from "../../relay/relayMessages";
import type { GlobeMarker } from "./globeMarkers";
import { GlobeScene, globeContent } from "./globeScene";
import "./globe.css";

type GlobeState = "loading" | "ready" | "failed";

/**
 * The 3-D globe of the network map, with the renderer loaded on demand (nothing shows while it
 * loads; a renderer that cannot load or start leaves the globe out and is logged, not recorded
 * as a crash). Beside the canvas its markers are a list of buttons for the keyboard, shown
 * while one of them has the focus.
 */
export function NetworkGlobe(props: {
  topology: NetworkTopology;
  ownPeerId: string;
  onSelectPeer: (peerId: string) => void;
  onSelectNode: (url: string) => void;
}) {
  const { topology, ownPeerId } = props;
  const container = useRef<HTMLDivElement>(null);
  const [scene, setScene] = useState<GlobeScene | null>(null);
  const [state, setState] = useState<GlobeState>("loading");
  const select = useRef<(marker: GlobeMarker) => void>(() => undefined);
  select.current = (marker) => {
    if (marker.kind === "server") props.onSelectNode(marker.targetId);
    else props.onSelectPeer(marker.targetId);
  };

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    let made: GlobeScene | null = null;
    let watch: ResizeObserver | null = null;
    let gone = false;
    import("./globeRenderer")
      .then(({ createGlobeRenderer }) => {
        if (gone) return;
        made = new GlobeScene(
          createGlobeRenderer(element, (marker) => {
            select.current(marker);
          }),
        );
        const scene = made;
        watch = new ResizeObserver(() => {
          scene.resize(element.clientWidth, element.clientHeight);
        });
        watch.observe(element);
        setScene(made);
        setState("ready");
      })
      .catch((error: unknown) => {
        log.app.warn("globe unavailable:", errorText(error));
        if (!gone) setState("failed");
      });
    return () => {
      gone = true;
      watch?.disconnect();
      made?.destroy();
    };
  }, []);

  const content = useMemo(() => globeContent(topology, ownPeerId), [topology, ownPeerId]);
  useEffect(() => {
    scene?.show(content);
  }, [scene, content]);

  if (state === "failed") return null;
  return (
    <div className="network-globe">
      <div
        ref={container}
        className="network-globe__canvas"
        role="img"
        aria-label="Network topology globe showing connected nodes and peers"
        data-globe-state={state}
      />
      {state === "ready" && content.markers.length > 0 && (
        <nav className="network-globe__places" aria-label="Nodes and peers on the globe">
          <ul>
            {content.markers.map((marker) => (
              <li key={marker.id}>
                <button
                  type="button"
                  onClick={() => {
                    select.current(marker);
                  }}
                >
                  {marker.kind === "server" ? "Node " : "Peer "}
                  {marker.label}
                </button>
              </li>
            ))}
          </ul>
        </nav>
      )}
    </div>
  );
}
