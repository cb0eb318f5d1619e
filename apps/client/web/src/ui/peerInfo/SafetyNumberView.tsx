import { safetyNumber } from "../../messaging/safetyNumber";
import { Avatar } from "../common/Avatar";
import { Dialog } from "../common/Dialog";
import { safetyNumberLines } from "./safetyNumberLines";
import "./peerInfo.css";

/**
 * The number both peers compare out of band, drawn as four lines of three five-digit groups.
 * Without both keys there is no number to show, so none is made up.
 */
export function SafetyNumberView(props: {
  localKey: string;
  remoteKey: string;
  remoteName: string;
  onClose: () => void;
}) {
  const known = props.localKey !== "" && props.remoteKey !== "";
  const lines = known ? safetyNumberLines(safetyNumber(props.localKey, props.remoteKey)) : [];
  return (
    <Dialog
      title="Safety Number"
      onClose={props.onClose}
      closeLabel="Close safety number"
      className="safety-number"
    >
      <p className="safety-number__intro">
        Compare this number with <strong>{props.remoteName}</strong> using a separate channel (in
        person, phone, etc). If the numbers match, the connection is secure.
      </p>
      <div className="safety-number__parties">
        <figure className="safety-number__party">
          <Avatar publicKey={props.localKey} size={32} />
          <figcaption>you</figcaption>
        </figure>
        <span className="safety-number__link" aria-hidden="true">
          ⇄
        </span>
        <figure className="safety-number__party">
          <Avatar publicKey={props.remoteKey} size={32} />
          <figcaption>{props.remoteName}</figcaption>
        </figure>
      </div>
      {known ? (
        <div className="safety-number__digits" role="group" aria-label="Safety number">
          {lines.map((line, i) => (
            <div key={i} className="safety-number__line">
              {line}
            </div>
          ))}
        </div>
      ) : (
        <p className="safety-number__missing">
          The safety number is shown once both keys are known.
        </p>
      )}
      <p className="safety-number__note">
        Both peers see the same number for the same conversation.
      </p>
    </Dialog>
  );
}
