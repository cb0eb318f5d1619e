import { memo, type KeyboardEvent, type ReactNode } from "react";
import { MAX_MESSAGE_BODY } from "../../protocol/limits";
import type { ChatMessage } from "../../protocol/peerMessages";
import type { DisplayStatus } from "../../stores/deliveryState";
import { Avatar } from "../common/Avatar";
import { formatTime } from "../common/formats";
import { FormattedBody } from "./FormattedBody";
import { QUICK_REACTIONS } from "./quickReactions";
import { quoteLine } from "./quoteLine";
import { STATUS_MARKS } from "./statusMarks";
import "./message.css";

export interface MessageRowProps {
  message: ChatMessage;
  /** The text to show: the decrypted body, or the stored one. */
  displayBody: string;
  own: boolean;
  senderName: string;
  localPeerId: string;
  status?: DisplayStatus;
  /** The message this one replies to, with its author label and (decrypted) text. */
  quoted?: ChatMessage;
  quotedLabel?: string;
  quotedBody?: string;
  editing: boolean;
  editText: string;
  pickerOpen: boolean;
  /** Emoji → reacting peer IDs, in the store's order. */
  reactions?: ReadonlyMap<string, readonly string[]>;
  onStartEdit: (id: string) => void;
  onCancelEdit: () => void;
  onEditTextChange: (text: string) => void;
  /** Called with the trimmed, non-empty editor text. */
  onSaveEdit: (text: string) => void;
  onReply: (id: string) => void;
  onDelete: (id: string) => void;
  onRetry?: (id: string) => void;
  onTogglePicker: (id: string) => void;
  onToggleReaction: (id: string, emoji: string) => void;
}

/** One of a row's action buttons: a glyph with its accessible label and a short tooltip. */
function RowAction(props: {
  label: string;
  tooltip: string;
  danger?: boolean;
  expanded?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={
        props.danger ? "message-row__action message-row__action--danger" : "message-row__action"
      }
      aria-label={props.label}
      title={props.tooltip}
      {...(props.expanded === undefined ? {} : { "aria-expanded": props.expanded })}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

function InlineEditor(
  props: Pick<MessageRowProps, "editText" | "onEditTextChange" | "onCancelEdit" | "onSaveEdit">,
) {
  const save = (): void => {
    const text = props.editText.trim();
    if (text === "") props.onCancelEdit();
    else props.onSaveEdit(text);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>): void => {
    if (event.key === "Enter") {
      event.preventDefault();
      save();
    } else if (event.key === "Escape") {
      event.preventDefault();
      props.onCancelEdit();
    }
  };
  return (
    <div className="message-row__editor">
      <input
        className="message-row__edit-field"
        type="text"
        aria-label="Edit message"
        maxLength={MAX_MESSAGE_BODY}
        // The editor opens on the user's request, so taking the focus is expected.
        autoFocus
        value={props.editText}
        onChange={(event) => {
          props.onEditTextChange(event.target.value);
        }}
        onKeyDown={onKeyDown}
      />
      <button type="button" className="message-row__edit-button" onClick={save}>
        save
      </button>
      <button type="button" className="message-row__edit-button" onClick={props.onCancelEdit}>
        cancel
      </button>
    </div>
  );
}

/**
 * One message of a conversation: quote line, head with avatar, name, time, the status mark
 * beside the time, and actions, the body or its inline editor, the emoji picker and the reaction chips. Memoised, so
 * callers pass stable callbacks.
 */
export const MessageRow = memo(function MessageRow(props: MessageRowProps) {
  const { message, own, status } = props;
  const id = message.id;
  const classes = ["message-row"];
  if (own) classes.push("message-row--own");
  if (status === "queued") classes.push("message-row--queued");
  const mark = status ? STATUS_MARKS[status] : undefined;
  const quotedText = props.quotedBody ?? props.quoted?.body;

  return (
    <div id={`msg-${id}`} className={classes.join(" ")}>
      {props.quoted && props.quotedLabel && quotedText !== undefined ? (
        <div className="message-row__quote">{quoteLine(props.quotedLabel, quotedText)}</div>
      ) : null}
      <div className="message-row__head">
        <Avatar publicKey={message.senderPeerId} size={20} />
        <span className="message-row__name">{props.senderName}</span>
        <span className="message-row__time">{formatTime(message.timestamp)}</span>
        {mark ? (
          <span className="message-row__status">
            <span
              className={`message-row__mark message-row__mark--${mark.role}`}
              role="img"
              title={mark.tooltip}
              aria-label={mark.tooltip}
            >
              {mark.mark}
            </span>
            {status === "failed" && props.onRetry ? (
              <button
                type="button"
                className="message-row__retry"
                aria-label="Retry sending message"
                title="Retry sending message"
                onClick={() => {
                  props.onRetry?.(id);
                }}
              >
                retry
              </button>
            ) : null}
          </span>
        ) : null}
        <span className="message-row__actions">
          <RowAction
            label="React to message"
            tooltip="React"
            expanded={props.pickerOpen}
            onClick={() => {
              props.onTogglePicker(id);
            }}
          >
            ☺
          </RowAction>
          <RowAction
            label="Reply to message"
            tooltip="Reply"
            onClick={() => {
              props.onReply(id);
            }}
          >
            ↩
          </RowAction>
          {own && message.messageType !== "file-offer" ? (
            <RowAction
              label="Edit message"
              tooltip="Edit"
              onClick={() => {
                props.onStartEdit(id);
              }}
            >
              ✎
            </RowAction>
          ) : null}
          {own ? (
            <RowAction
              label="Delete message"
              tooltip="Delete"
              danger
              onClick={() => {
                props.onDelete(id);
              }}
            >
              ✕
            </RowAction>
          ) : null}
        </span>
      </div>
      {props.editing ? (
        <InlineEditor
          editText={props.editText}
          onEditTextChange={props.onEditTextChange}
          onCancelEdit={props.onCancelEdit}
          onSaveEdit={props.onSaveEdit}
        />
      ) : (
        <div className="message-row__body">
          <FormattedBody text={props.displayBody} />
          {message.edited ? (
            <span
              className="message-row__edited"
              title={message.editedAt ? `Edited ${formatTime(message.editedAt)}` : "Edited"}
            >
              (edited)
            </span>
          ) : null}
        </div>
      )}
      {props.pickerOpen ? (
        <div className="message-row__picker">
          {QUICK_REACTIONS.map((emoji) => (
            <button
              key={emoji}
              type="button"
              className="message-row__pick"
              aria-label={`React with ${emoji}`}
              onClick={() => {
                props.onToggleReaction(id, emoji);
              }}
            >
              {emoji}
            </button>
          ))}
        </div>
      ) : null}
      {props.reactions && props.reactions.size > 0 ? (
        <div className="message-row__reactions">
          {[...props.reactions].map(([emoji, peers]) => {
            const mine = peers.includes(props.localPeerId);
            return (
              <button
                key={emoji}
                type="button"
                className={`reaction-chip${mine ? " reaction-chip--mine" : ""}`}
                aria-label={`${emoji} reaction (${peers.length})`}
                aria-pressed={mine}
                onClick={() => {
                  props.onToggleReaction(id, emoji);
                }}
              >
                <span>{emoji}</span>
                <span className="reaction-chip__count">{peers.length}</span>
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
});
