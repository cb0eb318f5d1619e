import { useCopyConfirmation } from "../common/copyText";
import { ContactIcon } from "../common/icons";

/** The first-run guide: the own peer ID to share and how to add a contact. */
export function Welcome({ peerId }: { peerId: string }) {
  const [copied, copy] = useCopyConfirmation();
  return (
    <section className="sidebar-welcome" aria-label="Welcome">
      <div className="sidebar-welcome__icon" aria-hidden="true">
        <ContactIcon />
      </div>
      <h2 className="sidebar-welcome__title">Welcome to hushlane</h2>
      <p className="sidebar-welcome__text">
        You haven&apos;t added any contacts yet. Share your peer ID to get started.
      </p>
      <div className="sidebar-welcome__box">
        <span className="sidebar-welcome__label">Your Peer ID:</span>
        <code className="sidebar-welcome__id">{peerId.slice(0, 16)}...</code>
        <button
          type="button"
          className="row-button"
          title="Copy full peer ID"
          aria-label="Copy full peer ID"
          onClick={() => {
            copy(peerId, "own");
          }}
        >
          {copied === "own" ? "Copied!" : "copy"}
        </button>
      </div>
      <p className="sidebar-welcome__text">Share this with friends to connect</p>
      <div className="sidebar-welcome__steps">
        <p>To add contacts:</p>
        <p>1. Click the + button above</p>
        <p>2. Enter their peer ID</p>
        <p>3. Send a contact request</p>
      </div>
    </section>
  );
}
