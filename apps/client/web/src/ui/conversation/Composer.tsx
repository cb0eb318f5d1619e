import { useRef, useState, type KeyboardEvent } from "react";
import { MAX_MESSAGE_BODY } from "../../protocol/limits";
import { COMPOSER_MAX_HEIGHT_PX, lengthCounter, textToSend } from "./composerRules";
import "./conversation.css";

export interface ComposerProps {
  /** Whom the message goes to: "Message {name}..." */
  name: string;
  sendLabel: string;
  sendText: string;
  /** A trimmed, non-empty text of at most 5000 characters to send. */
  onSubmit: (text: string) => void;
  /** Every change of the field's text. */
  onTextChange?: (text: string) => void;
}

/**
 * The message field: grows with its text up to 150 px, holds at most 5000 characters, counts
 * them above 4500; Enter sends, Shift+Enter breaks the line.
 */
export function Composer(props: ComposerProps) {
  const [text, setText] = useState("");
  const field = useRef<HTMLTextAreaElement | null>(null);
  const counter = lengthCounter(text.length);

  const fitHeight = () => {
    const element = field.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(element.scrollHeight, COMPOSER_MAX_HEIGHT_PX)}px`;
  };

  const submit = () => {
    const outgoing = textToSend(text);
    if (outgoing === null) return;
    props.onSubmit(outgoing);
    setText("");
    if (field.current) field.current.style.height = "";
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    submit();
  };

  return (
    <form
      className="composer"
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <textarea
        ref={field}
        className="composer__field"
        rows={1}
        maxLength={MAX_MESSAGE_BODY}
        placeholder={`Message ${props.name}...`}
        aria-label={`Message ${props.name}`}
        // Opening a conversation is a request to write in it.
        autoFocus
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          fitHeight();
          props.onTextChange?.(event.target.value);
        }}
        onKeyDown={onKeyDown}
      />
      {counter ? (
        <span className={`composer__counter${counter.danger ? " composer__counter--danger" : ""}`}>
          {counter.text}
        </span>
      ) : null}
      <button
        type="submit"
        className="composer__send"
        aria-label={props.sendLabel}
        title={props.sendLabel}
      >
        {props.sendText}
      </button>
    </form>
  );
}
