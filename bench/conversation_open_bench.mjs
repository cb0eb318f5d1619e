#!/usr/bin/env node
// Opening a long direct conversation in the shipped page, in headless Chromium with one
// hushlane-serve (its own native core) and a local relay node: N stored messages (default 10000)
// with a peer whose X25519 key is pinned, each body sealed for that peer as the client stores it,
// and as the floor the same N messages with a second peer, stored unsealed (nothing to open).
// Per run the page is reloaded (stores load from the database, no decrypted body is cached), then
// the time is taken from the click on the peer in the sidebar until the newest message row is
// drawn inside the message list, and until it shows its text (decrypted). The number of message
// rows drawn shows the list's windowing. --plain measures the unsealed conversation only.
// Usage: node bench/conversation_open_bench.mjs [--messages N] [--runs R] [--plain]
// Needs: the built native core and relay (HUSHLANE_BUILD_DIR, default build/), the built page
// (apps/client/web/dist, `npx vite build` there) and the e2e node_modules. Prints figures.
import { generateKeyPairSync, randomBytes } from "node:crypto";
import { parseArgs } from "node:util";
import { cleanupAll } from "../e2e/lib/cleanup.mjs";
import { bridgeCalls, startPerson } from "../e2e/lib/mainScreen.mjs";
import { startRelay } from "../e2e/lib/networkRelay.mjs";

const { values } = parseArgs({
  options: {
    messages: { type: "string", default: "10000" },
    runs: { type: "string", default: "3" },
    plain: { type: "boolean", default: false },
  },
});
const messageCount = Number(values.messages);
const runCount = Number(values.runs);
const PEER_NAME = "dave";
const PLAIN_PEER_NAME = "erin";
const DAY_MS = 24 * 60 * 60 * 1000;

/** A real X25519 public key for the absent peer, as 64 hex characters. */
function x25519PublicHex() {
  const { publicKey } = generateKeyPairSync("x25519");
  return publicKey
    .export({ format: "der", type: "spki" })
    .subarray(-32)
    .toString("hex");
}

const bodyOf = (i) =>
  `message ${i}: ${"lorem ipsum dolor sit amet ".repeat(1 + (i % 4))}`.trim();
/** Sortable identifiers (conversations sort by message ID), 26 characters like a ULID. */
const idOf = (tag, i) => `01${tag}${String(i).padStart(19, "0")}`;

/** N messages with the peer `name` (ids tagged `tag`), sealed for its key when `sealed`. */
async function seed(page, me, { peerId, peerKey, name, tag, sealed }) {
  if (sealed) {
    await bridgeCalls(page, [
      { cmd: "db_save_known_key", args: { peerId, x25519Public: peerKey } },
    ]);
  }
  const start = Date.now() - 5 * DAY_MS;
  for (let from = 0; from < messageCount; from += 250) {
    const indices = Array.from(
      { length: Math.min(250, messageCount - from) },
      (_, k) => from + k,
    );
    const bodies = sealed
      ? await bridgeCalls(
          page,
          indices.map((i) => ({
            cmd: "encrypt_for_peer",
            args: {
              remoteX25519PublicHex: peerKey,
              remotePeerId: peerId,
              plaintext: bodyOf(i),
            },
          })),
        )
      : indices.map(bodyOf);
    await bridgeCalls(
      page,
      indices.map((i, k) => {
        const mine = i % 3 === 0;
        return {
          cmd: "db_add_message",
          args: {
            message: {
              id: idOf(tag, i),
              senderPeerId: mine ? me : peerId,
              senderName: mine ? "carol" : name,
              recipientPeerId: mine ? peerId : me,
              body: bodies[k],
              // Spread over five days, so the list has day separators.
              timestamp: start + Math.floor((i * 5 * DAY_MS) / messageCount),
              encrypted: sealed,
            },
          },
        };
      }),
    );
  }
}

/** One cold open: reload, wait for the sidebar, click the peer, watch the newest row. */
async function openOnce(page, name, lastId, lastText) {
  await page.reload();
  const entry = page.getByText(name, { exact: true }).first();
  await entry.waitFor({ timeout: 60_000 });
  // Let the start-up loads settle before the clock starts.
  await page.waitForTimeout(1500);
  const handle = await entry.elementHandle();
  return page.evaluate(
    ([target, id, text]) =>
      new Promise((resolve, reject) => {
        const drawnInList = (element) => {
          const box = element.getBoundingClientRect();
          if (
            box.height === 0 ||
            box.bottom <= 0 ||
            box.top >= window.innerHeight
          )
            return false;
          for (
            let parent = element.parentElement;
            parent;
            parent = parent.parentElement
          ) {
            const { overflowY } = getComputedStyle(parent);
            if (overflowY === "auto" || overflowY === "scroll") {
              const outer = parent.getBoundingClientRect();
              return box.bottom > outer.top && box.top < outer.bottom;
            }
          }
          return true;
        };
        const t0 = performance.now();
        let visibleMs = null;
        const deadline = t0 + 60_000;
        const check = () => {
          const row = document.getElementById(`msg-${id}`);
          if (row && drawnInList(row)) {
            visibleMs ??= performance.now() - t0;
            if (row.textContent.includes(text)) {
              resolve({
                visibleMs,
                readableMs: performance.now() - t0,
                rows: document.querySelectorAll('[id^="msg-"]').length,
              });
              return;
            }
          }
          if (performance.now() > deadline) {
            reject(
              new Error(
                `the newest row was not shown within 60 s (visible: ${visibleMs})`,
              ),
            );
            return;
          }
          requestAnimationFrame(check);
        };
        target.click();
        requestAnimationFrame(check);
      }),
    [handle, lastId, lastText],
  );
}

const median = (numbers) => {
  const sorted = [...numbers].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1
    ? sorted[middle]
    : (sorted[middle - 1] + sorted[middle]) / 2;
};

/** Cold opens of one conversation; prints each run and the medians, answers the medians. */
async function measure(page, label, name, tag) {
  const last = messageCount - 1;
  const runs = [];
  for (let run = 0; run < runCount; run += 1) {
    runs.push(await openOnce(page, name, idOf(tag, last), `message ${last}:`));
  }
  console.log(
    `open conversation: ${messageCount} stored messages (${label}), ${runCount} cold runs`,
  );
  for (const [i, run] of runs.entries()) {
    console.log(
      `  run ${i + 1}: newest row drawn ${run.visibleMs.toFixed(0)} ms, ` +
        `its text shown ${run.readableMs.toFixed(0)} ms, ${run.rows} message rows drawn`,
    );
  }
  const result = {
    visibleMs: median(runs.map((r) => r.visibleMs)),
    readableMs: median(runs.map((r) => r.readableMs)),
  };
  console.log(
    `  median: newest row drawn ${result.visibleMs.toFixed(0)} ms, ` +
      `its text shown ${result.readableMs.toFixed(0)} ms`,
  );
  return result;
}

async function main() {
  const relay = await startRelay();
  const carol = await startPerson("carol", relay.url, {
    width: 1000,
    height: 720,
  });
  const plainPeer = {
    peerId: randomBytes(32).toString("hex"),
    name: PLAIN_PEER_NAME,
    tag: "PLAIN",
  };
  await seed(carol.page, carol.peerId, { ...plainPeer, sealed: false });
  if (values.plain) {
    await measure(carol.page, "plain", PLAIN_PEER_NAME, plainPeer.tag);
    return;
  }
  const sealedPeer = {
    peerId: randomBytes(32).toString("hex"),
    peerKey: x25519PublicHex(),
    name: PEER_NAME,
    tag: "BENCH",
  };
  await seed(carol.page, carol.peerId, { ...sealedPeer, sealed: true });
  const floor = await measure(
    carol.page,
    "plain, the floor",
    PLAIN_PEER_NAME,
    plainPeer.tag,
  );
  const sealed = await measure(carol.page, "sealed", PEER_NAME, sealedPeer.tag);
  console.log(
    `  sealed vs plain floor: text shown ${(sealed.readableMs / floor.readableMs).toFixed(2)}x ` +
      `(${sealed.readableMs.toFixed(0)} ms vs ${floor.readableMs.toFixed(0)} ms)`,
  );
}

try {
  await main();
} finally {
  await cleanupAll();
}
