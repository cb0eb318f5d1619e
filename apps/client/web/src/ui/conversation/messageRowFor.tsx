import type { HeldMessage } from "../../stores/chatMessageRecord";
import type { DisplayStatus } from "../../stores/deliveryState";
import { MessageRow } from "../message/MessageRow";
import type { DisplayedMessage } from "./decryptForDisplay";
import type { RowActions } from "./useRowActions";

/** What a conversation gives each of its message rows. */
export interface RowContext {
  localPeerId: string;
  /** Every displayed message by id (quotes are looked up here). */
  byId: ReadonlyMap<string, DisplayedMessage>;
  actions: RowActions;
  reactionsOf: (messageId: string) => ReadonlyMap<string, readonly string[]> | undefined;
  status: (message: HeldMessage) => DisplayStatus | undefined;
  /** Whether the row is the local user's own. */
  isOwn: (message: HeldMessage, status: DisplayStatus | undefined) => boolean;
  /** The name shown for a message's author; `own` when it is the local user. */
  authorName: (message: HeldMessage, own: boolean) => string;
  onReply: (id: string) => void;
  /** Failed messages offer "retry". */
  retry: boolean;
}

/** The message row of one displayed message, with its quote, editor, picker and reactions. */
export function messageRowFor(item: DisplayedMessage, ctx: RowContext) {
  const { message } = item;
  const { actions, localPeerId } = ctx;
  const status = ctx.status(message);
  const own = ctx.isOwn(message, status);
  const quoted = message.replyTo === undefined ? undefined : ctx.byId.get(message.replyTo);
  const editing = actions.editingId === message.id;
  return (
    <MessageRow
      message={message}
      displayBody={item.body}
      own={own}
      senderName={ctx.authorName(message, own)}
      localPeerId={localPeerId}
      status={status}
      quoted={quoted?.message}
      quotedLabel={
        quoted
          ? ctx.authorName(quoted.message, quoted.message.senderPeerId === localPeerId)
          : undefined
      }
      quotedBody={quoted?.body}
      editing={editing}
      editText={editing ? actions.editText : ""}
      pickerOpen={actions.pickerId === message.id}
      reactions={ctx.reactionsOf(message.id)}
      onStartEdit={actions.onStartEdit}
      onCancelEdit={actions.onCancelEdit}
      onEditTextChange={actions.setEditText}
      onSaveEdit={actions.onSaveEdit}
      onReply={ctx.onReply}
      onDelete={actions.onDelete}
      {...(ctx.retry ? { onRetry: actions.onRetry } : {})}
      onTogglePicker={actions.onTogglePicker}
      onToggleReaction={actions.onToggleReaction}
    />
  );
}
