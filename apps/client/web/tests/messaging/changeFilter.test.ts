import { describe, expect, it } from "vitest";
import { filterChanges, messageIdOf, touchedIds } from "../../src/messaging/changeFilter";
import { idWindows } from "../../src/messaging/messageListSync";
import { pagesOf, SYNC_FRAME_BYTES } from "../../src/messaging/syncPaging";

function change(pk: string, cid: string, val: string | null, dbVersion = 1, fields = {}) {
  return {
    table: "messages",
    pk,
    cid,
    val,
    colVersion: 1,
    dbVersion,
    siteId: "AB",
    cl: 1,
    seq: 0,
    ...fields,
  };
}

/** The changes of one inserted row: its row change and two columns, at one version. */
function rowWrite(id: string, dbVersion: number, body = "hi") {
  return [
    change(`'${id}'`, "-1", null, dbVersion),
    change(`'${id}'`, "body", body, dbVersion),
    change(`'${id}'`, "sender_peer_id", "aa", dbVersion),
  ];
}

describe("filterChanges", () => {
  it.each([
    {
      name: "malformed entries go silently",
      changes: [
        change("'a'", "body", "x"),
        { table: "messages" },
        7,
        change("'b'", "body", 5 as never),
      ],
      keptPks: ["'a'"],
      warnings: [],
    },
    {
      name: "another table is refused, one warning per change",
      changes: [
        { ...change("'a'", "body", "x"), table: "contacts" },
        { ...change("'b'", "x", "y"), table: "groups" },
      ],
      keptPks: [],
      warnings: [
        'rejected change for disallowed table "contacts"',
        'rejected change for disallowed table "groups"',
      ],
    },
    {
      name: "a sealed body of 30 056 characters passes",
      changes: rowWrite("a", 1, "f".repeat(30_056)),
      keptPks: ["'a'", "'a'", "'a'"],
      warnings: [],
    },
    {
      name: "a longer value refuses its whole row write, never part of the row",
      changes: [...rowWrite("a", 1, "f".repeat(30_057)), ...rowWrite("b", 2)],
      keptPks: ["'b'", "'b'", "'b'"],
      warnings: ["rejected change with oversized val field"],
    },
  ])("$name", ({ changes, keptPks, warnings }) => {
    const filtered = filterChanges(changes);
    expect(filtered.kept.map((kept) => kept.pk)).toEqual(keptPks);
    expect(filtered.warnings).toEqual(warnings);
    expect(filtered.overBudget).toBeNull();
  });

  it("keeps whole row writes up to the budget and reports the full estimate", () => {
    // Each write of 3 changes is estimated at 30 121 bytes: 34 fit in 1 048 576, the 35th not.
    const body = "x".repeat(30_000);
    const ids = Array.from({ length: 40 }, (_, i) => `w${String(i).padStart(2, "0")}`);
    const writes = ids.flatMap((id, i) => rowWrite(id, i + 1, body));
    const filtered = filterChanges(writes);
    expect(filtered.kept).toEqual(writes.slice(0, 34 * 3));
    const perChange = (c: { table: string; pk: string; cid: string; val: string | null }) =>
      c.table.length + c.pk.length + c.cid.length + (c.val?.length ?? 0) + 20;
    expect(filtered.overBudget).toBe(writes.reduce((sum, c) => sum + perChange(c), 0));
  });
});

describe("ids of merged changes", () => {
  it.each([
    ["'01HX'", "01HX"],
    ["'it''s'", "it's"],
    ["''", ""],
    ["42", null],
    ["X'0A'", null],
  ])("pk %s is id %s", (pk, id) => {
    expect(messageIdOf(pk)).toBe(id);
  });

  it("tells deleted rows (even causal length last) from written ones", () => {
    const touched = touchedIds([
      change("'a'", "body", "x"),
      change("'b'", "-1", null, 2, { cl: 2 }),
      change("'c'", "-1", null, 3, { cl: 2 }),
      change("'c'", "-1", null, 4, { cl: 3 }),
      change("'c'", "body", "again", 4, { cl: 3 }),
    ]);
    expect(touched).toEqual({ deleted: ["b"], written: ["a", "c"] });
  });
});

describe("paging", () => {
  it("keeps every page within the frame and the count, and never splits a row write", () => {
    const writes = Array.from({ length: 40 }, (_, i) =>
      rowWrite(`r${i}`, i + 1, "y".repeat(9_000)),
    );
    const pages = pagesOf(
      writes.flat(),
      10,
      (a, b) => a.pk === b.pk && a.dbVersion === b.dbVersion,
    );
    expect(pages.flat()).toEqual(writes.flat());
    for (const page of pages) {
      expect(page.length).toBeLessThanOrEqual(10);
      expect(new TextEncoder().encode(JSON.stringify(page)).length).toBeLessThan(SYNC_FRAME_BYTES);
      expect(page.length % 3).toBe(0);
    }
  });

  it.each([
    [0, 1],
    [5000, 1],
    [5001, 2],
    [12_345, 3],
  ])("%i known ids go out in %i windows that cover each id once", (count, windows) => {
    const ids = Array.from({ length: count }, (_, i) => `id${String(count - i).padStart(6, "0")}`);
    const made = idWindows(ids);
    expect(made).toHaveLength(windows);
    expect(made.flatMap((window) => window.knownIds).sort()).toEqual([...ids].sort());
    for (const window of made) {
      expect(window.knownIds.length).toBeLessThanOrEqual(5000);
      for (const id of window.knownIds) {
        expect(window.fromId === undefined || id >= window.fromId).toBe(true);
        expect(window.toId === undefined || id < window.toId).toBe(true);
      }
    }
    expect(made[0]?.fromId).toBeUndefined();
    expect(made[made.length - 1]?.toId).toBeUndefined();
  });
});
