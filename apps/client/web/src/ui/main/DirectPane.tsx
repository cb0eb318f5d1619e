import { PaneHeader } from "./PaneHeader";
import "./mainScreen.css";

/** A direct conversation with one peer. */
export function DirectPane(props: {
  peerId: string;
  peerName: string;
  sidebarOpen: boolean;
  onOpenSidebar: () => void;
  onClose: () => void;
}) {
  return (
    <section className="pane" aria-label={`Conversation with ${props.peerName}`}>
      <PaneHeader
        title={props.peerName}
        sidebarOpen={props.sidebarOpen}
        onOpenSidebar={props.onOpenSidebar}
      />
    </section>
  );
}
