#!/usr/bin/env node
// File transfer through the whole stack beside a raw data channel, in headless Chromium with a
// real relay node and one hushlane-serve per person (the setting of the end-to-end tests):
//   1. raw: a second, negotiated RTCDataChannel on the same peer connection between the same two
//      pages carries the same bytes as the same frames (a "file-chunk" text of 64 KiB in base64),
//      the sender waiting for the same room (bufferedAmount at most the send mark) before each;
//      nothing is read or written.
//   2. UI: Alice attaches the file with the page's chooser and sends it, Bob accepts it on its card;
//      time from the accept to the "done" on Bob's card (read from disk, sent, written to a part
//      file, hashed and moved into place on Bob's desktop folder).
// Prints MiB/s of both, their ratio, the bridge calls per chunk on each side, the peak JS heap of
// both pages in each phase and the peak resident memory of both native cores.
// Also prints the CPU seconds each kind of process used in each phase (browsers by Chromium
// process type, native cores, relay, this driver); with --profile DIR it takes a CPU profile of
// both pages during the UI phase, writes them to DIR (open them in Chromium's DevTools) and
// prints the functions that took the most time.
// Playwright's own session on each page reports every WebSocket frame with its payload to this
// process, so each 87 KB chunk crossing the bridge to the native core would be copied, encoded,
// passed through the browser process and parsed here, a cost no user has and the raw channel
// does not pay. Both phases therefore run with that session's network events off (the bench
// reads its pages only through the screen); --automation-network keeps them on.
// Usage: node bench/file_transfer_bench.mjs [--mib N] [--profile DIR] [--automation-network]
// (default 200 MiB, the largest file)
// Needs: the built native core and relay (HUSHLANE_BUILD_DIR, default build/), the built page
// (npm run build in apps/client/web) and node_modules in apps/client/web and e2e.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { writeFile } from "node:fs/promises";
import { loadavg } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { cleanupAll } from "../e2e/lib/cleanup.mjs";
import {
  bytesOf,
  fileCard,
  home,
  openConversations,
  sendFile,
  sha256,
} from "../e2e/lib/files.mjs";
import { startPerson } from "../e2e/lib/mainScreen.mjs";
import { startRelay } from "../e2e/lib/networkRelay.mjs";
import { countBridgeCalls } from "./bridgeCalls.mjs";
import {
  cpuTally,
  printCpu,
  reportProfiles,
  startPageProfile,
} from "./cpuTime.mjs";

const { values } = parseArgs({
  options: {
    mib: { type: "string", default: "200" },
    profile: { type: "string" },
    "automation-network": { type: "boolean", default: false },
  },
});
const fileBytes = Number(values.mib) * 1024 * 1024;
const CHUNK = 65_536;
/** The send loop's mark (SEND_QUEUE_MARK in the client). */
const SEND_MARK = 4 * 1024 * 1024;
const mib = (bytes) => (bytes / 1024 / 1024).toFixed(1);

/** Runs in each page (with `countBridgeCalls`) before its own scripts: keeps its peer connections. */
function keepConnections() {
  const Native = window.RTCPeerConnection;
  window.benchConnections = [];
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      window.benchConnections.push(this);
    }
  };
}

const benchTap = `(${keepConnections})();\n(${countBridgeCalls})();`;

/**
 * Turns off the network events of Playwright's own session on `page` (see the header); answers
 * false when this Playwright's in-process objects do not offer that.
 */
async function quietAutomation(page) {
  try {
    const server = page._connection.toImpl(page);
    await server.delegate._mainFrameSession._client.send("Network.disable");
    return true;
  } catch {
    return false;
  }
}

/** Samples the page's JS heap (CDP) until stopped; answers the peak in bytes. */
async function heapSampler(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  let peak = 0;
  let running = true;
  const loop = (async () => {
    while (running) {
      const { metrics } = await cdp.send("Performance.getMetrics");
      peak = Math.max(
        peak,
        metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0,
      );
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  })();
  return async () => {
    running = false;
    await loop;
    await cdp.detach();
    return peak;
  };
}

/** Peak resident memory (VmHWM) of the native core serving `dataDir`, in bytes. */
function corePeakRss(dataDir) {
  const found = spawnSync("pgrep", ["-f", "--", `--data-dir ${dataDir}`], {
    encoding: "utf8",
  });
  const pids = found.stdout.trim().split("\n");
  if (pids.length !== 1)
    throw new Error(`not one core for ${dataDir}: ${pids.join(", ")}`);
  const pid = pids[0];
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0) * 1024;
}

/**
 * Runs `phase` while sampling both pages' heaps and tallying CPU time; answers its result, the
 * two peaks and the CPU seconds by kind of process.
 */
async function sampled(people, phase) {
  const stops = await Promise.all(
    people.map((person) => heapSampler(person.page)),
  );
  const tally = cpuTally();
  const result = await phase();
  const cpu = tally();
  const heaps = await Promise.all(stops.map((stop) => stop()));
  return { result, heaps, cpu };
}

/** The same bytes as the same frames on a negotiated channel beside the link's own; ms taken. */
async function rawChannel(alice, bob, bytes) {
  const open = (page) =>
    page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const pc = window.benchConnections.findLast(
            (c) => c.connectionState === "connected",
          );
          if (!pc) return reject(new Error("no connected peer connection"));
          const channel = pc.createDataChannel("bench", {
            negotiated: true,
            id: 900,
          });
          window.benchChannel = channel;
          if (channel.readyState === "open") resolve();
          channel.onopen = () => resolve();
        }),
    );
  await Promise.all([open(alice.page), open(bob.page)]);
  const received = bob.page.evaluate(
    (total) =>
      new Promise((resolve) => {
        let bytes = 0;
        let start = 0;
        window.benchChannel.onmessage = (event) => {
          if (start === 0) start = performance.now();
          const { data } = JSON.parse(event.data);
          bytes +=
            (data.length / 4) * 3 -
            (data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0);
          if (bytes >= total) {
            window.benchChannel.send("done");
            resolve(bytes);
          }
        };
      }),
    bytes,
  );
  const ms = await alice.page.evaluate(
    async ([total, chunk, mark]) => {
      const channel = window.benchChannel;
      channel.bufferedAmountLowThreshold = mark;
      const block = new Uint8Array(chunk);
      crypto.getRandomValues(block);
      let text = "";
      for (let i = 0; i < block.length; i += 8192) {
        text += String.fromCharCode(...block.subarray(i, i + 8192));
      }
      const data = btoa(text);
      const done = new Promise((resolve) => {
        channel.onmessage = (event) => {
          if (event.data === "done") resolve();
        };
      });
      const waitForRoom = () =>
        channel.bufferedAmount <= mark
          ? Promise.resolve()
          : new Promise((resolve) => {
              channel.addEventListener("bufferedamountlow", () => resolve(), {
                once: true,
              });
            });
      const start = performance.now();
      const count = Math.ceil(total / chunk);
      for (let index = 0; index < count; index += 1) {
        await waitForRoom();
        channel.send(
          JSON.stringify({
            type: "file-chunk",
            fileId: "bench",
            chunkIndex: index,
            totalChunks: count,
            data,
            v: 1,
          }),
        );
      }
      await done;
      return performance.now() - start;
    },
    [bytes, CHUNK, SEND_MARK],
  );
  await received;
  return ms;
}

/**
 * The file through the UI: sent with the chooser, accepted on the card; ms from accept to done,
 * and with `profile` the pages' CPU profiles over that time.
 */
async function throughTheUi(alice, bob, bobHome, file, profile) {
  await sendFile(alice, path.basename(file));
  const card = fileCard(bob, path.basename(file));
  await card
    .getByRole("button", { name: "accept", exact: true })
    .waitFor({ timeout: 60_000 });
  const profiling = profile
    ? await Promise.all([alice, bob].map((p) => startPageProfile(p.page)))
    : [];
  const start = performance.now();
  await card.getByRole("button", { name: "accept", exact: true }).click();
  await card.getByText("done", { exact: true }).waitFor({ timeout: 1_800_000 });
  const ms = performance.now() - start;
  const profiles = await Promise.all(profiling.map((stop) => stop()));
  const same =
    (await sha256(path.join(bobHome.desktop, path.basename(file)))) ===
    (await sha256(file));
  if (!same) throw new Error("the received file differs from the sent one");
  return { ms, profiles };
}

async function main() {
  const relay = await startRelay();
  const aliceHome = await home("alice");
  const bobHome = await home("bob");
  const file = path.join(aliceHome.src, "bench.bin");
  await writeFile(file, bytesOf(fileBytes, 11));
  const start = (label, where) =>
    startPerson(label, relay.url, {
      initScript: benchTap,
      env: { HUSHLANE_DESKTOP_DIR: where.desktop },
    });
  const alice = await start("alice", aliceHome);
  const bob = await start("bob", bobHome);
  await openConversations([alice, bob]);
  const people = [alice, bob];
  const quiet =
    !values["automation-network"] &&
    (await Promise.all(people.map((p) => quietAutomation(p.page)))).every(
      Boolean,
    );
  const load = [loadavg()[0]];

  const raw = await sampled(people, () => rawChannel(alice, bob, fileBytes));
  load.push(loadavg()[0]);
  const before = await Promise.all(
    people.map((p) => p.page.evaluate(() => ({ ...window.benchBridgeCounts }))),
  );
  const ui = await sampled(people, () =>
    throughTheUi(alice, bob, bobHome, file, values.profile !== undefined),
  );
  load.push(loadavg()[0]);
  const after = await Promise.all(
    people.map((p) => p.page.evaluate(() => ({ ...window.benchBridgeCounts }))),
  );

  const rate = (ms) => fileBytes / 1024 / 1024 / (ms / 1000);
  const chunks = Math.ceil(fileBytes / CHUNK);
  console.log(
    `file transfer, ${mib(fileBytes)} MiB (${chunks} chunks of 64 KiB)`,
  );
  console.log(
    `  raw data channel: ${rate(raw.result).toFixed(1)} MiB/s (${(raw.result / 1000).toFixed(1)} s)`,
  );
  console.log(
    `  through the UI:   ${rate(ui.result.ms).toFixed(1)} MiB/s (${(ui.result.ms / 1000).toFixed(1)} s)`,
  );
  console.log(
    `  ratio UI / raw:   ${(raw.result / ui.result.ms).toFixed(2)} (target >= 0.8)`,
  );
  console.log(
    `  automation's network events: ${quiet ? "off" : "on (they copy every bridge frame into the driver)"}`,
  );
  printCpu("raw", raw.cpu);
  printCpu("UI", ui.cpu);
  people.forEach((person, i) => {
    const calls = Object.entries(after[i])
      .map(([cmd, n]) => [cmd, n - (before[i][cmd] ?? 0)])
      .filter(([, n]) => n > 0)
      .map(([cmd, n]) => `${cmd} ${(n / chunks).toFixed(2)}`)
      .join(", ");
    console.log(`  ${person.label}: bridge calls per chunk: ${calls}`);
    console.log(
      `  ${person.label}: peak JS heap raw ${mib(raw.heaps[i])} MiB, UI ${mib(ui.heaps[i])} MiB; ` +
        `core peak resident ${mib(corePeakRss(person.serve.dataDir))} MiB`,
    );
  });
  const pauses = bob.consoleLines.filter((line) =>
    line.includes("receive queue full"),
  ).length;
  console.log(
    `  bob: receives paused at the write queue's mark (then resumed): ${pauses}`,
  );
  console.log(
    `  load average (1 min) at start, after raw, after UI: ${load.map((l) => l.toFixed(1)).join(", ")}`,
  );
  if (values.profile !== undefined) {
    await reportProfiles(
      people.map((person) => `${person.label}-ui`),
      ui.result.profiles,
      values.profile,
    );
  }
}

try {
  await main();
} finally {
  await cleanupAll();
}
