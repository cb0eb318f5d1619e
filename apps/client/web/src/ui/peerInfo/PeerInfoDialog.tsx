import { useEffect, useState } from "react";
import type { KnownKeyRow } from "../../stores/knownKeyRow";
import { errorText } from "../../base/errorText";
import { log, peerForLog } from "../../base/logger";
import { useAppSession, useStoreVersions } from "../app/appSession";
import { Avatar } from "../common/Avatar";
import { useCopyConfirmation } from "../common/copyText";
import { Dialog } from "../common/Dialog";
import { CheckIcon, CopyIcon } from "../common/icons";
import { presenceRole } from "../common/PresenceDot";
import { SafetyNumberView } from "./SafetyNumberView";
import "./peerInfo.css";

export type PeerPresence = "online" | "away" | "offline";

export interface PeerInfoDialogProps {
  peerId: string;
  peerName: string;
  isConnected: boolean;
  /** Wins over the connection state when given. */
  presence?: PeerPresence;
  localPeerId: string;
  onClose: () => void;
}

/** The local date of a time in seconds since 1970. */
function localDate(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString();
}

/** The pinned-key row of the peer, null while loading or when none exists. */
function useKnownKey(peerId: string): KnownKeyRow | null {
  const { messaging } = useAppSession();
  const [row, setRow] = useState<KnownKeyRow | null>(null);
  useEffect(() => {
    let current = true;
    setRow(null);
    messaging.pinnedKey(peerId).then(
      (found) => {
        if (current) setRow(found);
      },
      (error: unknown) => {
        log.tofu.warn("could not read pinned key of", peerForLog(peerId), errorText(error));
      },
    );
    return () => {
      current = false;
    };
  }, [messaging, peerId]);
  return row;
}

/** The contact line: the request's state, or the actions that change it. */
function ContactSection(props: { peerId: string }) {
  const { stores, messaging } = useAppSession();
  useStoreVersions(stores.contacts.changes);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const contact = stores.contacts.getContact(props.peerId);

  const run = (action: () => Promise<void>): void => {
    setBusy(true);
    setError(null);
    action()
      .catch((failure: unknown) => {
        setError(errorText(failure));
      })
      .finally(() => {
        setBusy(false);
      });
  };

  let content;
  if (!contact) {
    content = (
      <button
        type="button"
        className="peer-info__button peer-info__button--primary"
        disabled={busy}
        onClick={() => {
          run(() => messaging.sendContactRequest(props.peerId));
        }}
      >
        Add contact
      </button>
    );
  } else if (contact.status === "accepted") {
    content = <span className="peer-info__contact-state">Contact</span>;
  } else if (contact.direction === "outgoing") {
    content = <span className="peer-info__contact-state">Request sent</span>;
  } else {
    content = (
      <span className="peer-info__buttons">
        <button
          type="button"
          className="peer-info__button peer-info__button--primary"
          disabled={busy}
          onClick={() => {
            run(() => messaging.respondToContactRequest(props.peerId, true));
          }}
        >
          Accept
        </button>
        <button
          type="button"
          className="peer-info__button"
          disabled={busy}
          onClick={() => {
            run(() => messaging.respondToContactRequest(props.peerId, false));
          }}
        >
          Decline
        </button>
      </span>
    );
  }
  return (
    <>
      <dt>Contact</dt>
      <dd>
        {content}
        {error ? <p className="error peer-info__error">{error}</p> : null}
      </dd>
    </>
  );
}

/**
 * What is known about a peer: presence, full public key (copyable), when its key was first and
 * last seen, the contact state with its actions, and the way to the safety-number view.
 */
export function PeerInfoDialog(props: PeerInfoDialogProps) {
  const knownKey = useKnownKey(props.peerId);
  const [copied, copy] = useCopyConfirmation();
  const [verifying, setVerifying] = useState(false);
  const presence = props.presence ?? (props.isConnected ? "online" : "offline");
  const role = presenceRole(presence);

  if (verifying) {
    return (
      <SafetyNumberView
        localKey={props.localPeerId}
        remoteKey={props.peerId}
        remoteName={props.peerName}
        onClose={props.onClose}
      />
    );
  }

  return (
    <Dialog
      title="Peer Info"
      onClose={props.onClose}
      closeLabel="Close peer info"
      className="peer-info"
    >
      <div className="peer-info__who">
        <Avatar publicKey={props.peerId} size={64} presence={role} presenceSize="medium" />
        <div className="peer-info__who-text">
          <span className="peer-info__name">{props.peerName}</span>
          <span className={`peer-info__presence peer-info__presence--${role}`}>{presence}</span>
        </div>
      </div>
      <dl className="peer-info__facts">
        <dt>Public Key</dt>
        <dd className="peer-info__key-row">
          <code className="peer-info__key">{props.peerId}</code>
          <button
            type="button"
            className="peer-info__copy"
            aria-label="Copy public key"
            title="Copy public key"
            onClick={() => {
              copy(props.peerId, "key");
            }}
          >
            {copied === "key" ? <CheckIcon /> : <CopyIcon />}
          </button>
        </dd>
        {knownKey ? (
          <>
            <dt>First seen</dt>
            <dd>{localDate(knownKey.firstSeen)}</dd>
            <dt>Last seen</dt>
            <dd>{localDate(knownKey.lastSeen)}</dd>
          </>
        ) : null}
        <ContactSection peerId={props.peerId} />
      </dl>
      <button
        type="button"
        className="peer-info__button peer-info__verify"
        onClick={() => {
          setVerifying(true);
        }}
      >
        Verify Safety Number
      </button>
    </Dialog>
  );
}
