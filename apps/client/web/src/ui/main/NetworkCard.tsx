import { useNetwork } from "../app/appSession";
import { APP_VERSION } from "../../base/version";
import { networkCounts } from "./nodeFacts";
import { OpenSidebarButton } from "../common/IconButton";
import "./mainScreen.css";

/**
 * The network pane shown when nothing is selected: the "Open sidebar" button while the sidebar is
 * hidden, and once a network map is known a card with the version, the counts and a hint.
 */
export function NetworkCard(props: { sidebarOpen: boolean; onOpenSidebar: () => void }) {
  const { topology } = useNetwork();
  return (
    <section className="pane pane--network" aria-label="Network">
      {!props.sidebarOpen && (
        <div className="pane--network__corner">
          <OpenSidebarButton onOpenSidebar={props.onOpenSidebar} />
        </div>
      )}
      {topology && (
        <div className="network-card">
          <p className="network-card__version">hushlane v{APP_VERSION}</p>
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
