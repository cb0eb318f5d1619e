import { useState } from "react";
import { useNetwork } from "../app/appSession";
import { appVersion } from "../../native/appVersion";
import { networkCounts } from "./nodeFacts";
import { OpenSidebarButton } from "../common/IconButton";
import { NetworkGlobe } from "../globe/NetworkGlobe";
import { webglAvailable } from "../globe/webglSupport";
import "./mainScreen.css";

/**
 * The network pane shown when nothing is selected: the globe of the network map once both the map
 * and the identity are known (left out without WebGL), the "Open sidebar" button while the
 * sidebar is hidden, and once a network map is known a card with the version, the counts and a
 * hint. Choosing a peer or a node on the globe selects it on the main screen.
 */
export function NetworkCard(props: {
  sidebarOpen: boolean;
  onOpenSidebar: () => void;
  onSelectPeer: (peerId: string) => void;
  onSelectNode: (url: string) => void;
}) {
  const { topology, identity } = useNetwork();
  const [canDraw] = useState(() => webglAvailable());
  return (
    <section className="pane pane--network" aria-label="Network">
      {canDraw && topology && identity && (
        <NetworkGlobe
          topology={topology}
          ownPeerId={identity.public_key}
          onSelectPeer={props.onSelectPeer}
          onSelectNode={props.onSelectNode}
        />
      )}
      {!props.sidebarOpen && (
        <div className="pane--network__corner">
          <OpenSidebarButton onOpenSidebar={props.onOpenSidebar} />
        </div>
      )}
      {topology && (
        <div className="network-card">
          <p className="network-card__version">hushlane v{appVersion()}</p>
          <p className="network-card__counts">{networkCounts(topology)}</p>
          <p className="network-card__hint">
            {props.sidebarOpen
              ? "Select a peer or group to start chatting."
              : "Open the sidebar to select a peer or group."}
          </p>
        </div>
      )}
    </section>
  );
}
