import { useState } from "react";
import { errorText } from "../../base/errorText";
import type { RelayPeer } from "../../relay/relayMessages";
import { Dialog } from "../common/Dialog";
import { groupToCreate } from "./newGroupRules";
import "./sidebar.css";

export interface NewGroupDialogProps {
  /** The peers to choose from (the local user left out). */
  candidates: readonly RelayPeer[];
  /** Makes the group; a rejection is shown in the form, which stays open. */
  onCreate: (name: string, peerIds: string[]) => Promise<unknown>;
  onClose: () => void;
}

/**
 * The new-group form: a name and one checkbox per peer. "create" with a non-blank name and at
 * least one chosen peer makes the group and closes the form; "cancel", Escape and the backdrop
 * close it. Its state goes with it, as it is unmounted on close.
 */
export function NewGroupDialog(props: NewGroupDialogProps) {
  const { onClose } = props;
  const [name, setName] = useState("");
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const ready = groupToCreate(name, chosen, props.candidates);

  const toggle = (peerId: string) => {
    setChosen((before) => {
      const next = new Set(before);
      if (!next.delete(peerId)) next.add(peerId);
      return next;
    });
  };

  const create = () => {
    if (!ready || creating) return;
    setCreating(true);
    setError(null);
    props.onCreate(ready.name, ready.peerIds).then(onClose, (failure: unknown) => {
      setCreating(false);
      setError(errorText(failure));
    });
  };

  return (
    <Dialog title="New group" onClose={onClose} className="new-group">
      <form
        className="new-group__form"
        onSubmit={(event) => {
          event.preventDefault();
          create();
        }}
      >
        <h2 className="dialog__title">New group</h2>
        <input
          className="field"
          placeholder="Group name..."
          aria-label="Group name"
          value={name}
          autoFocus
          onChange={(event) => {
            setName(event.target.value);
          }}
        />
        <fieldset className="new-group__peers">
          <legend className="dialog__label">Members</legend>
          {props.candidates.map((peer) => (
            <label key={peer.peerId} className="new-group__peer">
              <input
                type="checkbox"
                checked={chosen.has(peer.peerId)}
                onChange={() => {
                  toggle(peer.peerId);
                }}
              />
              {peer.displayName}
            </label>
          ))}
        </fieldset>
        {error !== null ? (
          <p className="dialog__hint dialog__hint--danger" role="alert">
            {error}
          </p>
        ) : null}
        <div className="dialog__actions">
          <button type="button" className="dialog__button" onClick={onClose}>
            cancel
          </button>
          <button
            type="submit"
            className="dialog__button dialog__button--primary"
            disabled={ready === null || creating}
          >
            create
          </button>
        </div>
      </form>
    </Dialog>
  );
}
