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
/**
 * Bodies opened per later step, going back from the newest; each step is drawn when done. Small
 * enough that rows scrolled into view wait for at most one such call before theirs goes out.
 */
export const LATER_STEP_ROWS = 250;
/** The most bodies of rows in or near the view opened in one step. */
export const FOCUS_STEP_ROWS = 500;
/** How far ahead of the view rows are opened first: this many views' worth above it, one below. */
export const SCREENS_AHEAD = 2;

/** Rows first (inclusive) to last (exclusive) of a list. */
export interface RowRange {
  first: number;
  last: number;
}

/**
 * The rows whose bodies are opened before the rest: the rows drawn (`view`) and, as a user reads
 * upwards, `SCREENS_AHEAD` times as many above them, and as many again below; within 0..count.
 */
export function focusRange(view: RowRange, count: number): RowRange {
  const span = Math.max(0, view.last - view.first);
  return {
    first: Math.max(0, view.first - SCREENS_AHEAD * span),
    last: Math.min(count, view.last + span),
  };
}

/**
 * The order in which a pass opens the rows waiting (`waiting[i]` true for row i): each step takes
 * the waiting rows of the focus (as `focus` gives it when the step starts, the rows nearest the
 * view's bottom first) and, when none wait there, the newest waiting rows: `FIRST_STEP_ROWS` for
 * the first step, `LATER_STEP_ROWS` after.
 */
export class OpenOrder {
  private newest: number;
  private steps = 0;
  private left: number;

  constructor(
    private readonly waiting: boolean[],
    private readonly focus: () => RowRange | null,
  ) {
    this.newest = waiting.length - 1;
    this.left = waiting.filter(Boolean).length;
  }

  /** Rows still waiting after the steps taken. */
  get remaining(): number {
    return this.left;
  }

  /** The rows of the next step (marked as no longer waiting); empty when none are left. */
  next(): number[] {
    const step: number[] = [];
    const range = this.focus();
    if (range) {
      const first = Math.max(0, range.first);
      for (let i = Math.min(this.waiting.length, range.last) - 1; i >= first; i -= 1) {
        if (this.waiting[i] === true) step.push(i);
        if (step.length === FOCUS_STEP_ROWS) break;
      }
    }
    if (step.length === 0) {
      const size = this.steps === 0 ? FIRST_STEP_ROWS : LATER_STEP_ROWS;
      while (this.newest >= 0 && step.length < size) {
        if (this.waiting[this.newest] === true) step.push(this.newest);
        this.newest -= 1;
      }
    }
    for (const i of step) this.waiting[i] = false;
    this.steps += 1;
    this.left -= step.length;
    // Taken from the bottom up; one call opens them, in the list's order.
    return step.reverse();
  }
}

/**
 * Carries out a plan over the source list; null when `cancelled` turned true on the way. The
 * rows in or near the view first (`focus`, in indices of `source`, read before every step), then
 * the newest bodies (`FIRST_STEP_ROWS`, then `LATER_STEP_ROWS` at a time, the opener sending each
 * step's bodies in one call); after every step but the last, `progress` gets the whole list so
 * far, the rows not reached yet shown as stored. Entries that did not change are kept as they
 * were, and an unchanged result is the previous list itself, so rows and the list redraw only for
 * real changes.
 */
export async function runDecrypt(
  plan: DecryptPlan,
  source: readonly HeldMessage[],
  previous: readonly DisplayedMessage[],
  opener: BodyOpener,
  cancelled: () => boolean,
  progress: (items: readonly DisplayedMessage[]) => void = () => undefined,
  focus: () => RowRange | null = () => null,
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
  const waiting: boolean[] = [];
  for (const message of pending) {
    const before = reuse(message);
    made.push(before ?? asStored(message));
    waiting.push(!before);
  }
  // Focus indices count the kept rows too; the pending rows follow them.
  const order = new OpenOrder(waiting, () => {
    const range = focus();
    return range && { first: range.first - kept.length, last: range.last - kept.length };
  });
  for (let step = order.next(); step.length > 0; step = order.next()) {
    const opened = await Promise.all(
      step.map((i) => openForDisplay(pending[i] as HeldMessage, opener)),
    );
    if (cancelled()) return null;
    opened.forEach((item, k) => {
      made[step[k] as number] = item;
    });
    if (order.remaining > 0) progress([...kept, ...made]);
  }
  const items = plan.kind === "append" ? [...kept, ...made] : made;
  return sameItems(items, previous) ? previous : items;
}
function sameItems(a: readonly DisplayedMessage[], b: readonly DisplayedMessage[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}
