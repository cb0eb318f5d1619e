import { relayStatusText, type RelayStatus } from "./relayHealth";

/** The default relay node's status: a coloured dot and its words. */
export function RelayStatusLine({ status }: { status: RelayStatus }) {
  return (
    <p className="relay-status" role="status">
      <span className={`status-dot status-dot--${status.state}`} aria-hidden="true" />
      {relayStatusText(status)}
    </p>
  );
}
