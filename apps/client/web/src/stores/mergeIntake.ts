import { messageFromRow, type ChatMessageRow, type HeldMessage } from "./chatMessageRecord";
import type { MessageStore } from "./messageStore";

/**
 * Takes into the message store what a merge of another device's changes wrote to the database.
 * Rows new here go to their place (at any position, not only after the newest held id); a held
 * message takes the stored body, edit mark and expiry, and a higher stored delivery state. A held
 * state above the stored one is written again, so a merge never lowers it. Answers how many rows
 * were new.
 */
export function takeMergedRows(store: MessageStore, rows: readonly ChatMessageRow[]): number {
  let added = 0;
  let changed = false;
  for (const row of rows) {
    if (store.isDeleted(row.id)) continue;
    const held = store.getMessage(row.id);
    if (!held) {
      store.placeStoredRow(row);
      added += 1;
      changed = true;
      continue;
    }
    if (takeStoredContent(held, messageFromRow(row))) changed = true;
    const heldStatus = store.delivery.storedStatusOf(row.id);
    if (row.deliveryStatus > heldStatus) {
      store.delivery.adoptStored(row.id, row.deliveryStatus);
      changed = true;
    } else if (row.deliveryStatus < heldStatus) {
      store.rewriteStatus(row.id);
    }
  }
  if (changed) store.notifyChanged();
  return added;
}

/**
 * Takes in deletes a merge brought: a held message goes as a local delete does, and every id is
 * remembered as deleted, here and in the database, so that no later history brings it back.
 */
export function takeMergedDeletes(store: MessageStore, ids: readonly string[]): void {
  for (const id of ids) {
    if (store.deleteMessage(id) || store.isDeleted(id)) continue;
    store.rememberDeleted(id);
  }
}

/** Copies the stored body, edit mark and expiry onto a held message; answers whether any differed. */
function takeStoredContent(held: HeldMessage, stored: HeldMessage): boolean {
  const same =
    held.body === stored.body &&
    held.encrypted === stored.encrypted &&
    (held.edited ?? false) === (stored.edited ?? false) &&
    held.editedAt === stored.editedAt &&
    held.expiresAt === stored.expiresAt;
  if (same) return false;
  held.body = stored.body;
  held.encrypted = stored.encrypted;
  if (stored.edited) {
    held.edited = true;
    held.editedAt = stored.editedAt ?? 0;
  } else {
    delete held.edited;
    delete held.editedAt;
  }
  if (stored.expiresAt === undefined) delete held.expiresAt;
  else held.expiresAt = stored.expiresAt;
  return true;
}
