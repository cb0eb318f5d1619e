import { CHANGE_BATCH_BUDGET, CHANGE_ESTIMATE_OVERHEAD, MAX_CHANGE_VAL } from "../protocol/limits";
import { isFiniteNumber, isRecord } from "../protocol/valueChecks";

/** The one table whose changes are merged. */
export const REPLICATED_TABLE = "messages";

/** A received change after the shape check (the other members go to the merge unchanged). */
export interface ReceivedChange {
  table: string;
  pk: string;
  cid: string;
  val: string | null;
  colVersion: number;
  dbVersion?: unknown;
  cl?: unknown;
  [member: string]: unknown;
}

/** What is merged of one "cr-sync-response", and why the rest is not. */
export interface FilteredChanges {
  kept: ReceivedChange[];
  /** One warning line per refused change (disallowed table, oversized value). */
  warnings: string[];
  /** The estimate of every well-formed change, when it passed the budget; else null. */
  overBudget: number | null;
}

function isChange(value: unknown): value is ReceivedChange {
  return (
    isRecord(value) &&
    typeof value.table === "string" &&
    typeof value.pk === "string" &&
    typeof value.cid === "string" &&
    (value.val === null || typeof value.val === "string") &&
    isFiniteNumber(value.colVersion)
  );
}

/** The changes of one write of one row: same table, key and version. */
export function sameRowWrite(a: ReceivedChange, b: ReceivedChange): boolean {
  return a.table === b.table && a.pk === b.pk && a.dbVersion === b.dbVersion;
}

function estimate(change: ReceivedChange): number {
  return (
    change.table.length +
    change.pk.length +
    change.cid.length +
    (change.val?.length ?? 0) +
    CHANGE_ESTIMATE_OVERHEAD
  );
}

/**
 * The changes of a "cr-sync-response" that may be merged, in order. Entries of the wrong shape
 * are dropped silently; changes of another table, or with a value longer than any body, are
 * refused with a warning, and with them every other change of the same row write, so that no row
 * is ever merged in part. Whole row writes are then kept while the running estimate stays within
 * the budget; from the first that passes it, everything later is dropped.
 */
export function filterChanges(changes: readonly unknown[]): FilteredChanges {
  const warnings: string[] = [];
  const wellFormed = changes.filter(isChange);
  const refusedWrites: ReceivedChange[] = [];
  for (const change of wellFormed) {
    if (change.table !== REPLICATED_TABLE) {
      warnings.push(`rejected change for disallowed table "${change.table}"`);
      refusedWrites.push(change);
    } else if (change.val !== null && change.val.length > MAX_CHANGE_VAL) {
      warnings.push("rejected change with oversized val field");
      refusedWrites.push(change);
    }
  }
  const allowed = wellFormed.filter(
    (change) => !refusedWrites.some((refused) => sameRowWrite(refused, change)),
  );
  const kept: ReceivedChange[] = [];
  let total = 0;
  let cut = false;
  for (const write of rowWrites(allowed)) {
    total += write.reduce((sum, change) => sum + estimate(change), 0);
    if (total > CHANGE_BATCH_BUDGET) cut = true;
    if (!cut) kept.push(...write);
  }
  return { kept, warnings, overBudget: cut ? total : null };
}

/** Consecutive changes grouped by row write, in order. */
export function rowWrites(changes: readonly ReceivedChange[]): ReceivedChange[][] {
  const writes: ReceivedChange[][] = [];
  let current: ReceivedChange[] = [];
  for (const change of changes) {
    const previous = current[current.length - 1];
    if (previous !== undefined && !sameRowWrite(previous, change)) {
      writes.push(current);
      current = [];
    }
    current.push(change);
  }
  if (current.length > 0) writes.push(current);
  return writes;
}

/** The message id of a change's `pk` (the quoted SQL text literal), or null for another form. */
export function messageIdOf(pk: string): string | null {
  if (pk.length < 2 || !pk.startsWith("'") || !pk.endsWith("'")) return null;
  return pk.slice(1, -1).replaceAll("''", "'");
}

/**
 * The ids a batch of merged changes touched: those whose row it deleted (its last row change has
 * an even causal length) and those whose row it wrote.
 */
export function touchedIds(changes: readonly ReceivedChange[]): {
  deleted: string[];
  written: string[];
} {
  const alive = new Map<string, boolean>();
  for (const change of changes) {
    const id = messageIdOf(change.pk);
    if (id === null) continue;
    if (change.cid === "-1" && typeof change.cl === "number") alive.set(id, change.cl % 2 === 1);
    else if (!alive.has(id)) alive.set(id, true);
  }
  const deleted: string[] = [];
  const written: string[] = [];
  for (const [id, live] of alive) (live ? written : deleted).push(id);
  return { deleted, written };
}
