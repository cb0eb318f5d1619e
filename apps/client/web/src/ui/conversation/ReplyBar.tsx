import type { HeldMessage } from "../../stores/chatMessageRecord";
import { CloseIcon } from "../common/icons";
import type { DisplayedMessage } from "./decryptForDisplay";
import "./conversation.css";

/** The reply bar shows this many characters (code points) of the body. */
export const REPLY_PREVIEW_CHARS = 60;

/** The reply preview: the body's first 60 characters, "..." when it is longer. */
export function replyPreview(body: string): string {
  const characters = Array.from(body);
  return characters.length > REPLY_PREVIEW_CHARS
    ? `${characters.slice(0, REPLY_PREVIEW_CHARS).join("")}...`
    : body;
}

/** Above the composer while replying: whom and what is answered, and a way out. */
export function ReplyBar(props: { author: string; body: string; onCancel: () => void }) {
  return (
    <div className="reply-bar">
      <span className="reply-bar__text">
        Replying to <strong>{props.author}</strong>
        {`: ${replyPreview(props.body)}`}
      </span>
      <button
        type="button"
        className="reply-bar__cancel"
        aria-label="Cancel reply"
        title="Cancel reply"
        onClick={props.onCancel}
      >
        <CloseIcon size={14} />
      </button>
    </div>
  );
}

/**
 * The reply bar for a displayed message: "yourself" for the local user's own, else the name the
 * conversation gives its author.
 */
export function ReplyingTo(props: {
  replyTo: DisplayedMessage;
  localPeerId: string;
  authorName: (message: HeldMessage, own: boolean) => string;
  onCancel: () => void;
}) {
  const { message } = props.replyTo;
  return (
    <ReplyBar
      author={
        message.senderPeerId === props.localPeerId ? "yourself" : props.authorName(message, false)
      }
      body={props.replyTo.body}
      onCancel={props.onCancel}
    />
  );
}
