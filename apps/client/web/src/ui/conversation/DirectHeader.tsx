import { useState } from "react";
import { Avatar } from "../common/Avatar";
import { BotMark } from "../common/BotMark";
import { IconButton, OpenSidebarButton } from "../common/IconButton";
import { CloseIcon, SearchIcon, TrashIcon, UserPlusIcon } from "../common/icons";
import "./conversation.css";

export const ENCRYPTED_TOOLTIP = [
  "End-to-end encrypted",
  "X25519 key exchange · ChaCha20-Poly1305 AEAD",
  "Only you and this peer can read these messages.",
].join("\n");

/** Where the local user stands with the peer as a contact. */
export type ContactStanding = "none" | "requested" | "other";

export interface DirectHeaderProps {
  peerId: string;
  peerName: string;
  sidebarOpen: boolean;
  onOpenSidebar: () => void;
  onClose?: () => void;
  /** The peer link is open. */
  connected: boolean;
  isBot: boolean;
  /** An X25519 key is known for the peer. */
  encrypted: boolean;
  version?: string;
  contact: ContactStanding;
  onAddContact: () => void;
  onOpenPeerInfo: () => void;
  onToggleSearch: () => void;
  onClearChat: () => void;
  /** Offered while the link is open and no call exists. */
  onCall?: (mediaType: "audio" | "video") => void;
}

/** The direct conversation's header: who, how it is secured and reachable, and its actions. */
export function DirectHeader(props: DirectHeaderProps) {
  const [confirmingClear, setConfirmingClear] = useState(false);
  return (
    <header className="conversation-header">
      {!props.sidebarOpen ? <OpenSidebarButton onOpenSidebar={props.onOpenSidebar} /> : null}
      <button
        type="button"
        className="conversation-header__avatar"
        aria-label={`View peer info for ${props.peerName}`}
        title={`View peer info for ${props.peerName}`}
        onClick={props.onOpenPeerInfo}
      >
        <Avatar
          publicKey={props.peerId}
          size={24}
          presence={props.connected ? "success" : "warning"}
        />
      </button>
      <div className="conversation-header__title">
        <span className="conversation-header__name">{props.peerName}</span>
        {props.isBot ? <BotMark /> : null}
        {props.encrypted ? (
          <span
            className="conversation-header__tag conversation-header__tag--secure"
            title={ENCRYPTED_TOOLTIP}
          >
            encrypted
          </span>
        ) : null}
        {props.version !== undefined ? (
          <span className="conversation-header__tag">v{props.version}</span>
        ) : null}
        {!props.connected ? (
          <span className="conversation-header__tag conversation-header__tag--offline">
            offline
          </span>
        ) : null}
      </div>
      <div className="conversation-header__actions">
        {props.connected && props.contact === "none" ? (
          <IconButton label="Add contact" onClick={props.onAddContact}>
            <UserPlusIcon />
          </IconButton>
        ) : null}
        {props.connected && props.contact === "requested" ? (
          <span className="conversation-header__tag">requested</span>
        ) : null}
        {props.onCall ? (
          <>
            <button
              type="button"
              className="conversation-header__text-button"
              onClick={() => props.onCall?.("audio")}
            >
              Audio call
            </button>
            <button
              type="button"
              className="conversation-header__text-button"
              onClick={() => props.onCall?.("video")}
            >
              Video call
            </button>
          </>
        ) : null}
        <IconButton label="Search messages" onClick={props.onToggleSearch}>
          <SearchIcon />
        </IconButton>
        {confirmingClear ? (
          <span className="conversation-header__confirm">
            delete?
            <button
              type="button"
              className="conversation-header__text-button conversation-header__text-button--danger"
              onClick={() => {
                setConfirmingClear(false);
                props.onClearChat();
              }}
            >
              yes
            </button>
            <button
              type="button"
              className="conversation-header__text-button"
              onClick={() => {
                setConfirmingClear(false);
              }}
            >
              no
            </button>
          </span>
        ) : (
          <IconButton
            label="Clear chat"
            onClick={() => {
              setConfirmingClear(true);
            }}
          >
            <TrashIcon />
          </IconButton>
        )}
        {props.onClose ? (
          <IconButton label="Close conversation" onClick={props.onClose}>
            <CloseIcon />
          </IconButton>
        ) : null}
      </div>
    </header>
  );
}
