import type { HeldMessage } from "../../stores/chatMessageRecord";
import type { OpenedBody } from "../../messaging/messageBodies";

/** One row's message as shown: a copy of the stored message and the text to display. */
export interface DisplayedMessage {
  /** The message as it was when this entry was made (the store edits its records in place). */
  message: HeldMessage;
  /** The plaintext, or the stored body when it could not be opened. */
  body: string;
  /** False while an encrypted body is shown as stored. */
  opened: boolean;
}

/** What a view shows now, and under which key version it was made. */
export interface ShownConversation {
  items: readonly DisplayedMessage[];
  keyVersion: number;
}

/**
 * The work a change of the source list needs: "as-is" when nothing is encrypted, "append" when
 * the source only added messages after what is shown (same ids in the same places, unedited,
 * everything shown opened, same key version), otherwise "full".
 */
export type DecryptPlan =
  | { kind: "as-is" }
  | { kind: "append"; kept: readonly DisplayedMessage[]; fresh: readonly HeldMessage[] }
  | { kind: "full" };

export function planDecrypt(
  shown: ShownConversation | null,
  source: readonly HeldMessage[],
  keyVersion: number,
): DecryptPlan {
  if (!source.some((message) => message.encrypted)) return { kind: "as-is" };
  if (!shown || shown.keyVersion !== keyVersion || source.length < shown.items.length) {
    return { kind: "full" };
  }
  for (let i = 0; i < shown.items.length; i += 1) {
    const item = shown.items[i];
    const message = source[i];
    if (!item || !message || !item.opened || !unchanged(item.message, message)) {
      return { kind: "full" };
    }
  }
  return { kind: "append", kept: shown.items, fresh: source.slice(shown.items.length) };
}

/** The same message with the same body as when the entry was made (no edit since). */
function unchanged(shown: HeldMessage, current: HeldMessage): boolean {
  return (
    shown.id === current.id &&
    shown.body === current.body &&
    shown.encrypted === current.encrypted &&
    shown.editedAt === current.editedAt
  );
}

/** Who opens bodies for the view (messaging's body owner). */
export interface BodyOpener {
  open(message: HeldMessage): Promise<OpenedBody>;
}

/** The displayed form of one message: a copy of it and its text as the opener gives it. */
async function openForDisplay(message: HeldMessage, opener: BodyOpener): Promise<DisplayedMessage> {
  const copy = { ...message };
  return { message: copy, ...(await opener.open(message)) };
}

/** A message not worked on yet: shown as stored (an encrypted body counts as not opened). */
function asStored(message: HeldMessage): DisplayedMessage {
  return { message: { ...message }, body: message.body, opened: !message.encrypted };
}

/** Bodies opened before the first draw: the newest rows, a screenful and more. */
export const FIRST_STEP_ROWS = 100;
/** Bodies opened per later step, going back from the newest; each step is drawn when done. */
export const LATER_STEP_ROWS = 1000;

/**
 * Carries out a plan over the source list; null when `cancelled` turned true on the way. The
 * newest bodies are opened first (`FIRST_STEP_ROWS`, then `LATER_STEP_ROWS` at a time, the opener
 * sending each step's bodies in one call); after every step but the last, `progress` gets the
 * whole list so far, the rows not reached yet shown as stored. Entries that did not change are
 * kept as they were, and an unchanged result is the previous list itself, so rows and the list
 * redraw only for real changes.
 */
export async function runDecrypt(
  plan: DecryptPlan,
  source: readonly HeldMessage[],
  previous: readonly DisplayedMessage[],
  opener: BodyOpener,
  cancelled: () => boolean,
  progress: (items: readonly DisplayedMessage[]) => void = () => undefined,
): Promise<readonly DisplayedMessage[] | null> {
  const reusable = new Map<string, DisplayedMessage>();
  if (plan.kind !== "append") {
    for (const item of previous) if (item.opened) reusable.set(item.message.id, item);
  }
  const reuse = (message: HeldMessage): DisplayedMessage | undefined => {
    const before = reusable.get(message.id);
    return before && unchanged(before.message, message) ? before : undefined;
  };
  if (plan.kind === "as-is") {
    const items = source.map(
      (message) => reuse(message) ?? { message: { ...message }, body: message.body, opened: true },
    );
    return sameItems(items, previous) ? previous : items;
  }
  const kept = plan.kind === "append" ? plan.kept : [];
  const pending = plan.kind === "append" ? plan.fresh : source;
  const made: DisplayedMessage[] = [];
  const todo: number[] = [];
  pending.forEach((message, i) => {
    const before = reuse(message);
    made.push(before ?? asStored(message));
    if (!before) todo.push(i);
  });
  let end = todo.length;
  let step = FIRST_STEP_ROWS;
  while (end > 0) {
    const begin = Math.max(0, end - step);
    const opened = await Promise.all(
      todo.slice(begin, end).map((i) => openForDisplay(pending[i] as HeldMessage, opener)),
    );
    if (cancelled()) return null;
    opened.forEach((item, k) => {
      made[todo[begin + k] as number] = item;
    });
    end = begin;
    step = LATER_STEP_ROWS;
    if (end > 0) progress([...kept, ...made]);
  }
  const items = plan.kind === "append" ? [...kept, ...made] : made;
  return sameItems(items, previous) ? previous : items;
}
function sameItems(a: readonly DisplayedMessage[], b: readonly DisplayedMessage[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}
