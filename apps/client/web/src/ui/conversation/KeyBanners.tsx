import type { KeyRotationNotice } from "../../peers/networkState";
import "./conversation.css";

/**
 * Warnings under the header: the peer's key changed (verify or acknowledge), and each identity
 * rotation the peer announced (acknowledge).
 */
export function KeyBanners(props: {
  peerName: string;
  keyChanged: boolean;
  rotations: readonly KeyRotationNotice[];
  onVerify: () => void;
  onAcknowledgeWarning: () => void;
  onAcknowledgeRotation: () => void;
}) {
  return (
    <>
      {props.keyChanged ? (
        <div className="conversation-banner conversation-banner--danger" role="alert">
          <span>{`${props.peerName}'s encryption key has changed`}</span>
          <button type="button" className="conversation-banner__button" onClick={props.onVerify}>
            verify
          </button>
          <button
            type="button"
            className="conversation-banner__button"
            onClick={props.onAcknowledgeWarning}
          >
            acknowledge
          </button>
        </div>
      ) : null}
      {props.rotations.map((notice) => (
        <div
          key={`${notice.newPeerId}-${notice.timestamp}`}
          className="conversation-banner conversation-banner--warning"
          role="status"
        >
          <span>
            {`${props.peerName} rotated their identity keys (new ID: ${notice.newPeerId.slice(0, 8)}...)`}
          </span>
          <button
            type="button"
            className="conversation-banner__button"
            onClick={props.onAcknowledgeRotation}
          >
            acknowledge
          </button>
        </div>
      ))}
    </>
  );
}
