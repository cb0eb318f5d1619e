import { useAppSession, useNetwork } from "../app/appSession";
import { nodeFacts } from "./nodeFacts";
import { PaneHeader } from "./PaneHeader";
import "./mainScreen.css";

/** One relay node from the network map, with a way to move to it. */
export function NodeView(props: { url: string; sidebarOpen: boolean; onOpenSidebar: () => void }) {
  const { session } = useAppSession();
  const network = useNetwork();
  const facts = nodeFacts(props.url, network.topology);
  const connected = network.connectedServerUrl === props.url;
  return (
    <section className="pane" aria-label="Node Info">
      <PaneHeader
        title="Node Info"
        sidebarOpen={props.sidebarOpen}
        onOpenSidebar={props.onOpenSidebar}
      />
      <div className="pane__body">
        <article className="card" aria-label="Node">
          <h3 className="card__title">Node</h3>
          <p className="card__url">
            <code>{facts.url}</code>
          </p>
          <ul className="card__facts">
            {facts.version !== undefined && <li>v{facts.version}</li>}
            <li>{facts.peerCount} peers</li>
            <li>{facts.location}</li>
          </ul>
        </article>
        {connected ? (
          <span className="badge badge--success">Connected</span>
        ) : (
          <button
            type="button"
            className="action-button action-button--primary"
            onClick={() => {
              session.switchNode(props.url);
            }}
          >
            Connect
          </button>
        )}
      </div>
    </section>
  );
}
