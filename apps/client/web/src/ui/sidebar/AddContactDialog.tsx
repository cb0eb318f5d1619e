import { useState } from "react";
import { Dialog } from "../common/Dialog";
import { parsePeerIdInput, showsPeerIdError } from "./peerIdInput";
import "./sidebar.css";

/**
 * The modal for sending a contact request by peer ID. "Send Request" is enabled only for a valid
 * ID; sending, "Cancel", a click on the backdrop and Escape all close it (the field is cleared
 * with it, as the dialog is unmounted on close).
 */
export function AddContactDialog(props: { onSend: (peerId: string) => void; onClose: () => void }) {
  const { onClose } = props;
  const [input, setInput] = useState("");
  const peerId = parsePeerIdInput(input);
  const invalid = showsPeerIdError(input);

  return (
    <Dialog title="Add Contact" onClose={onClose} className="add-contact">
      <h2 className="dialog__title">Add Contact</h2>
      <p className="dialog__text">Enter the peer ID to send a contact request</p>
      <label className="dialog__label" htmlFor="add-contact-peer-id">
        Peer ID
      </label>
      <input
        id="add-contact-peer-id"
        className={invalid ? "field field--danger" : "field"}
        placeholder="e.g., a1b2c3d4e5f6..."
        value={input}
        autoFocus
        spellCheck={false}
        aria-invalid={invalid}
        onChange={(event) => {
          setInput(event.target.value);
        }}
      />
      {invalid ? (
        <p className="dialog__hint dialog__hint--danger" role="alert">
          Invalid peer ID format (must be 64 hex characters)
        </p>
      ) : (
        <p className="dialog__hint">The hexadecimal peer ID (public key)</p>
      )}
      <div className="dialog__actions">
        <button type="button" className="dialog__button" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="dialog__button dialog__button--primary"
          disabled={peerId === null}
          onClick={() => {
            if (peerId === null) return;
            props.onSend(peerId);
            onClose();
          }}
        >
          Send Request
        </button>
      </div>
    </Dialog>
  );
}
