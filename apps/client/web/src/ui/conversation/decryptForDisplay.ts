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

/** Bodies opened at once; the bridge queues the rest. */
const DECRYPT_BATCH = 32;

/**
 * Carries out a plan over the source list; null when `cancelled` turned true on the way. Entries
 * that did not change are kept as they were, and an unchanged result is the previous list itself,
 * so rows and the list redraw only for real changes.
 */
export async function runDecrypt(
  plan: DecryptPlan,
  source: readonly HeldMessage[],
  previous: readonly DisplayedMessage[],
  opener: BodyOpener,
  cancelled: () => boolean,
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
  const pending = plan.kind === "append" ? plan.fresh : source;
  const made: DisplayedMessage[] = [];
  for (let start = 0; start < pending.length; start += DECRYPT_BATCH) {
    const batch = pending.slice(start, start + DECRYPT_BATCH).map((message) => {
      const before = reuse(message);
      return before ? Promise.resolve(before) : openForDisplay(message, opener);
    });
    made.push(...(await Promise.all(batch)));
    if (cancelled()) return null;
  }
  const items = plan.kind === "append" ? [...plan.kept, ...made] : made;
  return sameItems(items, previous) ? previous : items;
}

function sameItems(a: readonly DisplayedMessage[], b: readonly DisplayedMessage[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}
