#!/usr/bin/env node
// Opening a long direct conversation in the shipped page, in headless Chromium with one
// hushlane-serve (its own native core) and a local relay node: N stored messages (default 10000)
// with a peer whose X25519 key is pinned, each body sealed for that peer as the client stores it,
// and as the floor the same N messages with a second peer, stored unsealed (nothing to open).
// Per run the page is reloaded (stores load from the database, no decrypted body is cached), then
// the time is taken from the click on the peer in the sidebar until the newest message row is
// drawn inside the message list, and until it shows its text (decrypted). The number of message
// rows drawn shows the list's windowing. --plain measures the unsealed conversation only.
// Then scrolling up through the sealed conversation right after a cold open, at a few speeds
// (steady reading, fast scrolling, a fling to the top held there while older pages arrive): per
// animation frame the rows inside the list's visible part are checked for their plaintext, and
// the page's test hooks time when each body was opened (reached the decrypted-body cache). It
// prints the rows seen, those ever shown in ciphertext, how many frames a row still showed
// ciphertext after its body was opened (worst and p99), the longest any row stayed in
// ciphertext while visible, and what the top of the list showed while older pages loaded.
// Usage: node bench/conversation_open_bench.mjs [--messages N] [--runs R] [--plain] [--prebuilt]
// Needs: the built native core and relay (HUSHLANE_BUILD_DIR, default build/) and the e2e
// node_modules. The page is the end-to-end build (the shipped page plus its test hooks), built
// into HUSHLANE_NETWORK_WEB_ROOT (default e2e/.cache/web-network) unless --prebuilt says the one
// there is to be used as it is (to compare two clients). Prints figures.
import "../e2e/lib/networkEnv.mjs";
import { generateKeyPairSync, randomBytes } from "node:crypto";
import { parseArgs } from "node:util";
import { cleanupAll } from "../e2e/lib/cleanup.mjs";
import { buildNetworkPage } from "../e2e/lib/networkBuild.mjs";
import { bridgeCalls, startPerson } from "../e2e/lib/mainScreen.mjs";
import { startRelay } from "../e2e/lib/networkRelay.mjs";

const { values } = parseArgs({
  options: {
    messages: { type: "string", default: "10000" },
    runs: { type: "string", default: "3" },
    plain: { type: "boolean", default: false },
    prebuilt: { type: "boolean", default: false },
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

/**
 * One cold open: reload, wait for the sidebar, click the peer, watch the newest row. The page's
 * hooks record when bodies are opened from just before the click.
 */
async function openOnce(page, name, lastId, lastText) {
  await page.reload();
  const entry = page.getByText(name, { exact: true }).first();
  await entry.waitFor({ timeout: 60_000 });
  // Let the start-up loads settle before the clock starts.
  await page.waitForTimeout(1500);
  await page.evaluate(() => window.__hushlaneNetwork.recordOpenedBodies());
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

/** The ways of scrolling up that are measured: speed in px/s, how long, and the hold at the top. */
const SCROLLS = [
  {
    label: "steady reading, 300 px/s for 6 s",
    pxPerSecond: 300,
    durationMs: 6000,
  },
  {
    label: "fast scrolling, 4000 px/s for 8 s",
    pxPerSecond: 4000,
    durationMs: 8000,
  },
  {
    label: "fling to the top, 100 000 px/s, then 3 s there",
    pxPerSecond: 100_000,
    durationMs: 30_000,
    holdAtTopMs: 3000,
  },
];

/**
 * In the page, right after the open: scrolls the message list up at `pxPerSecond` (the position
 * set once per animation frame) for `durationMs` or until the top has been held `holdAtTopMs`,
 * and checks in every frame which rows are inside the list's visible part and whether each shows
 * its plaintext ("message {i}:"). Answers per row seen its first frame in view, the frames in
 * which it was seen in ciphertext and the first in which it showed plaintext, plus the frames
 * counted and, once at the top, the oldest row in view as it changed.
 */
function scrollUpInPage({ tag, pxPerSecond, durationMs, holdAtTopMs }) {
  const list = document.querySelector(".conversation-list");
  const prefix = `msg-01${tag}`;
  const seen = {};
  const atTop = [];
  const track = [];
  let frames = 0;
  let topSince = null;
  return new Promise((resolve) => {
    const t0 = performance.now();
    let lastFrame = t0;
    const check = () => {
      frames += 1;
      const now = performance.now();
      const outer = list.getBoundingClientRect();
      let oldest = Infinity;
      for (const row of list.querySelectorAll('[id^="msg-"]')) {
        if (!row.id.startsWith(prefix)) continue;
        const box = row.getBoundingClientRect();
        if (
          box.height === 0 ||
          box.bottom <= outer.top ||
          box.top >= outer.bottom
        )
          continue;
        const index = Number(row.id.slice(prefix.length));
        oldest = Math.min(oldest, index);
        const entry = (seen[index] ??= {
          firstSeen: now,
          cipherFrames: [],
          plainAt: null,
        });
        if (entry.plainAt !== null) continue;
        if (row.textContent.includes(`message ${index}:`)) entry.plainAt = now;
        else entry.cipherFrames.push(now);
      }
      if (
        oldest !== Infinity &&
        (track.length === 0 || track[track.length - 1][1] !== oldest)
      ) {
        track.push([Math.round(now - t0), oldest]);
      }
      if (list.scrollTop === 0) {
        topSince ??= now;
        if (atTop.length === 0 || atTop[atTop.length - 1].oldest !== oldest) {
          atTop.push({ afterMs: now - topSince, oldest });
        }
      }
      const elapsed = now - t0;
      const done =
        elapsed >= durationMs ||
        (topSince !== null && now - topSince >= (holdAtTopMs ?? 0));
      if (done) {
        resolve({
          seen,
          frames,
          elapsedMs: elapsed,
          reachedTopMs: topSince && topSince - t0,
          track,
          atTop,
        });
        return;
      }
      // Relative to where the list is, as a wheel scrolls: older rows read in above keep the
      // rows in view where they are, so an absolute position would jump past them.
      list.scrollTop = Math.max(
        0,
        list.scrollTop - (pxPerSecond * (now - lastFrame)) / 1000,
      );
      lastFrame = now;
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

const percentile = (numbers, p) => {
  if (numbers.length === 0) return 0;
  const sorted = [...numbers].sort((a, b) => a - b);
  return sorted[
    Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)
  ];
};

/** Per way of scrolling: a cold open of the sealed conversation, then the scroll; prints figures. */
async function measureScrolling(page, name, tag) {
  const last = messageCount - 1;
  console.log(
    `scrolling up right after opening the sealed conversation (${messageCount} messages)`,
  );
  const results = [];
  for (const scroll of SCROLLS) {
    await openOnce(page, name, idOf(tag, last), `message ${last}:`);
    const run = await page.evaluate(scrollUpInPage, { tag, ...scroll });
    const openedAt = await page.evaluate(() =>
      window.__hushlaneNetwork.openedBodyTimes(),
    );
    const rows = Object.entries(run.seen).map(([index, row]) => {
      const opened = openedAt[idOf(tag, Number(index))];
      const cipherAfterOpened =
        opened === undefined
          ? 0
          : row.cipherFrames.filter((at) => at > opened).length;
      const lastCipher = row.cipherFrames[row.cipherFrames.length - 1];
      return {
        shownInCipher: row.cipherFrames.length > 0,
        cipherAfterOpened,
        // From its first frame in view in ciphertext to its first in plaintext (or the last check).
        cipherMs:
          row.cipherFrames.length === 0
            ? 0
            : (row.plainAt ?? lastCipher) - row.cipherFrames[0],
        neverPlain: row.plainAt === null,
      };
    });
    const late = rows.map((row) => row.cipherAfterOpened);
    const seenIndices = Object.keys(run.seen).map(Number);
    const inCipher = rows.filter((row) => row.shownInCipher);
    const fps = (run.frames * 1000) / run.elapsedMs;
    console.log(
      `  ${scroll.label}: ${run.frames} frames in ${(run.elapsedMs / 1000).toFixed(1)} s (${fps.toFixed(0)}/s)`,
    );
    console.log(
      `    rows seen ${rows.length} (#${Math.min(...seenIndices)} to #${Math.max(...seenIndices)}), ` +
        `ever shown in ciphertext ${inCipher.length}, ` +
        `never shown in plaintext ${rows.filter((row) => row.neverPlain).length}`,
    );
    console.log(
      `    frames still in ciphertext after the body was opened: worst ${Math.max(0, ...late)}, ` +
        `p99 ${percentile(late, 99)}, rows with more than one ${late.filter((n) => n > 1).length}`,
    );
    console.log(
      `    longest a row stayed in ciphertext in view: ${Math.max(0, ...inCipher.map((row) => row.cipherMs)).toFixed(0)} ms ` +
        `(p99 ${percentile(
          inCipher.map((row) => row.cipherMs),
          99,
        ).toFixed(0)} ms)`,
    );
    console.log(
      `    top row in view (ms: #row): ${run.track
        .slice(0, 40)
        .map(([at, row]) => `${at}: #${row}`)
        .join(", ")}`,
    );
    if (run.reachedTopMs !== null) {
      const changes = run.atTop
        .map((step) => `${step.afterMs.toFixed(0)} ms: #${step.oldest}`)
        .join(", ");
      console.log(
        `    top reached after ${run.reachedTopMs.toFixed(0)} ms; oldest row in view from then on: ${changes}`,
      );
    }
    results.push({ label: scroll.label, worstLate: Math.max(0, ...late) });
  }
  return results;
}

async function main() {
  if (!values.prebuilt) await buildNetworkPage();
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
  await measureScrolling(carol.page, PEER_NAME, sealedPeer.tag);
}

try {
  await main();
} finally {
  await cleanupAll();
}
