#!/usr/bin/env node
// Bringing a new device up to date with N messages (default 10000), on real native cores
// (`hushlane-serve --stdio`, one per device, fresh data directories):
//   1. by change exchange: the old device reads its change feed in pages of 2000 as history sync
//      does (db_get_changes_since with afterSeq/limit), the new one merges each page
//      (db_apply_changes) and reads the touched rows back (db_get_messages_by_ids);
//   2. by message list: the old device reads its messages (db_get_all_messages) and the new one
//      stores each (db_add_message).
// Time runs over both sides' commands (the link itself is left out); bytes are the JSON texts
// that would cross the link. Then `change_feed_bench` runs for its read and merge rates (the merge
// as db_apply_changes runs, every change its own transaction, and inside one transaction), and
// the ratios are printed with the load average. Usage: node bench/sync_bench.mjs [--messages N] [--body C]
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { startNativeCore } from "../e2e/lib/nativeCore.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const buildDir = process.env.HUSHLANE_BUILD_DIR ?? path.join(root, "build");
const { values } = parseArgs({
  options: { messages: { type: "string", default: "10000" }, body: { type: "string", default: "200" } },
});
const count = Number(values.messages);
const bodyLength = Number(values.body);
const FEED_PAGE = 2000;

/** A native core on a fresh data directory, spoken to over its stdio bridge. */
async function startCore() {
  const dir = await mkdtemp(path.join(tmpdir(), "hushlane-sync-bench-"));
  const core = await startNativeCore(dir);
  return {
    invoke: core.invoke,
    async stop() {
      await core.stop();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** Runs `work` over `items` with at most `window` in flight. */
async function inWindows(items, window, work) {
  for (let start = 0; start < items.length; start += window) {
    await Promise.all(items.slice(start, start + window).map(work));
  }
}

async function fill(core) {
  const ids = Array.from({ length: count }, (_, i) => `01BENCH${String(i).padStart(19, "0")}`);
  await inWindows(ids, 64, (id) =>
    core.invoke("db_add_message", {
      message: {
        id,
        senderPeerId: "a".repeat(64),
        senderName: "alice",
        recipientPeerId: "b".repeat(64),
        body: "x".repeat(bodyLength),
        timestamp: 1_700_000_000_000,
        encrypted: false,
        messageType: "text",
      },
    }),
  );
}

async function byChangeExchange(oldDevice, newDevice) {
  const newSite = await newDevice.invoke("db_get_site_id");
  let bytes = 0;
  let changes = 0;
  const started = performance.now();
  let cursor = { sinceVersion: 0 };
  for (;;) {
    const page = await oldDevice.invoke("db_get_changes_since", {
      peerSiteId: newSite,
      ...cursor,
      limit: FEED_PAGE,
    });
    if (page.length === 0) break;
    bytes += Buffer.byteLength(JSON.stringify(page));
    changes += page.length;
    await newDevice.invoke("db_apply_changes", { changes: page });
    const ids = [...new Set(page.map((change) => change.pk.slice(1, -1)))];
    for (let start = 0; start < ids.length; start += 500) {
      await newDevice.invoke("db_get_messages_by_ids", { ids: ids.slice(start, start + 500) });
    }
    const last = page[page.length - 1];
    cursor = { sinceVersion: last.dbVersion, afterSeq: last.seq };
    if (page.length < FEED_PAGE) break;
  }
  return { ms: performance.now() - started, bytes, changes };
}

async function byMessageList(oldDevice, newDevice) {
  const started = performance.now();
  const rows = await oldDevice.invoke("db_get_all_messages");
  const messages = rows.map(({ deliveryStatus: _status, edited: _e, editedAt: _a, ...row }) => row);
  const bytes = Buffer.byteLength(JSON.stringify(messages));
  await inWindows(messages, 64, (message) => newDevice.invoke("db_add_message", { message }));
  return { ms: performance.now() - started, bytes, messages: messages.length };
}

/**
 * The figures of change_feed_bench in changes per second: the feed read, the merge as
 * db_apply_changes runs (every change its own transaction) and inside one transaction.
 */
async function changeFeedFigures() {
  const child = spawn(
    path.join(buildDir, "bin", "change_feed_bench"),
    ["--benchmark_filter=BM_ReadChanges|BM_MergeChanges", "--benchmark_format=json"],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  let text = "";
  child.stdout.on("data", (chunk) => (text += chunk));
  await new Promise((resolve) => child.once("exit", resolve));
  const figures = {};
  for (const entry of JSON.parse(text).benchmarks) {
    const name = entry.name.startsWith("BM_Read")
      ? "read"
      : entry.name.startsWith("BM_MergeChanges/0")
        ? "merge"
        : "mergeInTransaction";
    figures[name] = entry.items_per_second;
  }
  return figures;
}

async function main() {
  const loadAtStart = loadavg();
  const oldDevice = await startCore();
  const viaChanges = await startCore();
  const viaList = await startCore();
  try {
    await fill(oldDevice);
    const changes = await byChangeExchange(oldDevice, viaChanges);
    const list = await byMessageList(oldDevice, viaList);
    const rate = (n, ms) => Math.round((n / ms) * 1000);
    console.log(`new device up to date with ${count} messages of ${bodyLength} characters:`);
    console.log(
      `  change exchange: ${changes.ms.toFixed(0)} ms, ${changes.changes} changes ` +
        `(${rate(changes.changes, changes.ms)}/s), ${(changes.bytes / 1e6).toFixed(2)} MB`,
    );
    console.log(
      `  message list:    ${list.ms.toFixed(0)} ms, ${list.messages} messages ` +
        `(${rate(list.messages, list.ms)}/s), ${(list.bytes / 1e6).toFixed(2)} MB`,
    );
    const feed = await changeFeedFigures();
    const exchangeRate = changes.changes / (changes.ms / 1000);
    const floorMs = (changes.changes / feed.read + changes.changes / feed.merge) * 1000;
    console.log(
      `  change_feed_bench: read ${Math.round(feed.read)}/s, merge ${Math.round(feed.merge)}/s ` +
        `as the command runs, ${Math.round(feed.mergeInTransaction)}/s inside one transaction`,
    );
    console.log(
      `  the exchange runs at ${(exchangeRate / feed.merge).toFixed(2)}× the command's merge rate ` +
        `and ${(exchangeRate / feed.mergeInTransaction).toFixed(2)}× the merge inside one ` +
        `transaction; read + merge as the command runs alone would take ${floorMs.toFixed(0)} ms ` +
        `(${(changes.ms / floorMs).toFixed(2)}× that)`,
    );
    const load = (figures) => figures.map((l) => l.toFixed(1)).join(", ");
    console.log(`  load average at start ${load(loadAtStart)}, at the end ${load(loadavg())}`);
  } finally {
    await Promise.all([oldDevice.stop(), viaChanges.stop(), viaList.stop()]);
  }
}

await main();
