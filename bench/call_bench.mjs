#!/usr/bin/env node
// Call set-up through the whole stack beside a bare WebRTC connection, in headless Chromium with
// fake capture devices, a real relay node and one hushlane-serve per person (the setting of the
// end-to-end tests), both measured in the same run between the same two pages, alternately:
//   1. bare: a new RTCPeerConnection in each page (no ICE servers) with one data channel, its
//      offer and answer (all candidates gathered) carried by this driver; the time from the start
//      until the channel is open on both sides.
//   2. call: Alice presses "Audio call" in the conversation header, Bob presses "Accept" once it
//      shows; the time from the press until both pages have received their first audio packet of
//      this call (inbound-rtp packets of the link's connection, per getStats, polled every 10 ms).
//      Alice then presses "End call" and both wait until the call is gone from both screens.
// Prints the median of each over the rounds (default 10), their ratio (call / bare), and the parts
// of a call: until "Accept" shows on Bob's screen, and each side's first packet.
// Usage: node bench/call_bench.mjs [--rounds N]
// Needs: the built native core and relay (HUSHLANE_BUILD_DIR, default build/), the built page
// (npm run build in apps/client/web) and node_modules in apps/client/web and e2e. Prints figures;
// not part of the tests.
import { loadavg } from "node:os";
import { parseArgs } from "node:util";
import { cleanupAll } from "../e2e/lib/cleanup.mjs";
import { openConversations } from "../e2e/lib/files.mjs";
import { startPerson } from "../e2e/lib/mainScreen.mjs";
import { startRelay } from "../e2e/lib/networkRelay.mjs";

const { values } = parseArgs({
  options: { rounds: { type: "string", default: "10" } },
});
const rounds = Number(values.rounds);

/** Fake microphone and camera, and their permission granted without a prompt. */
const FAKE_MEDIA = [
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
];

/**
 * Runs in each page before its own scripts: keeps its peer connections for getStats, and gives
 * the bare connection a way to set a description and wait for all its candidates.
 */
function benchTap() {
  const Native = window.RTCPeerConnection;
  window.benchConnections = [];
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      window.benchConnections.push(this);
    }
  };
  window.benchDescribe = async (pc, description) => {
    await pc.setLocalDescription(description);
    await new Promise((resolve) => {
      if (pc.iceGatheringState === "complete") resolve();
      pc.onicegatheringstatechange = () => {
        if (pc.iceGatheringState === "complete") resolve();
      };
    });
    return pc.localDescription.sdp;
  };
}

/** Wall-clock milliseconds with sub-millisecond steps; the same clock in the pages. */
const now = () => performance.timeOrigin + performance.now();

/**
 * In the page: starts watching the audio received on its connections and keeps, in
 * `window.benchFirstAudio`, a promise of the wall-clock time the first packet arrives after now
 * (packets of an earlier call on a reused media section do not count).
 */
async function watchFirstAudio() {
  const received = async () => {
    const counts = new Map();
    for (const [index, pc] of window.benchConnections.entries()) {
      if (pc.connectionState === "closed") continue;
      (await pc.getStats()).forEach((report) => {
        if (report.type === "inbound-rtp" && report.kind === "audio") {
          counts.set(`${index} ${report.id}`, report.packetsReceived ?? 0);
        }
      });
    }
    return counts;
  };
  const before = await received();
  window.benchFirstAudio = new Promise((resolve) => {
    const poll = async () => {
      for (const [key, packets] of await received()) {
        if (packets > (before.get(key) ?? 0)) {
          resolve(performance.timeOrigin + performance.now());
          return;
        }
      }
      setTimeout(poll, 10);
    };
    void poll();
  });
}

/** One audio call from Alice to Bob through the screens; its times, in ms from the press. */
async function oneCall(alice, bob) {
  await Promise.all([alice, bob].map((p) => p.page.evaluate(watchFirstAudio)));
  const accept = bob.page.getByRole("button", { name: "Accept", exact: true });
  const call = alice.page.getByRole("button", {
    name: "Audio call",
    exact: true,
  });
  const start = now();
  await call.click();
  await accept.waitFor();
  const ringing = now() - start;
  await accept.click();
  const [aliceFirst, bobFirst] = await Promise.all(
    [alice, bob].map((p) =>
      p.page.evaluate(() =>
        Promise.race([
          window.benchFirstAudio,
          new Promise((resolve) => setTimeout(() => resolve(null), 30_000)),
        ]),
      ),
    ),
  );
  if (aliceFirst === null || bobFirst === null) {
    throw new Error("no audio within 30 s of the call");
  }
  await alice.page
    .getByRole("button", { name: "End call", exact: true })
    .click();
  for (const person of [alice, bob]) {
    await person.page
      .getByRole("button", { name: "End call", exact: true })
      .waitFor({ state: "detached" });
  }
  await call.waitFor();
  return {
    ms: Math.max(aliceFirst, bobFirst) - start,
    ringing,
    alice: aliceFirst - start,
    bob: bobFirst - start,
  };
}

/** A bare connection with a data channel between the two pages; ms until open on both. */
async function bareConnection(alice, bob) {
  const start = now();
  const offer = await alice.page.evaluate(async () => {
    const pc = new RTCPeerConnection();
    const channel = pc.createDataChannel("bench");
    window.benchBare = { pc, opened: new Promise((r) => (channel.onopen = r)) };
    return window.benchDescribe(pc, await pc.createOffer());
  });
  const answer = await bob.page.evaluate(async (sdp) => {
    const pc = new RTCPeerConnection();
    window.benchBare = {
      pc,
      opened: new Promise((resolve) => {
        pc.ondatachannel = ({ channel }) => (channel.onopen = resolve);
      }),
    };
    await pc.setRemoteDescription({ type: "offer", sdp });
    return window.benchDescribe(pc, await pc.createAnswer());
  }, offer);
  await alice.page.evaluate(
    (sdp) => window.benchBare.pc.setRemoteDescription({ type: "answer", sdp }),
    answer,
  );
  const opened = await Promise.all(
    [alice, bob].map((p) =>
      p.page.evaluate(async () => {
        await window.benchBare.opened;
        return performance.timeOrigin + performance.now();
      }),
    ),
  );
  const ms = Math.max(...opened) - start;
  await Promise.all(
    [alice, bob].map((p) => p.page.evaluate(() => window.benchBare.pc.close())),
  );
  return ms;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1
    ? sorted[middle]
    : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => `${value.toFixed(0)} ms`;

async function main() {
  const relay = await startRelay();
  const start = (label) =>
    startPerson(label, relay.url, {
      initScript: `(${benchTap})();`,
      browserArgs: FAKE_MEDIA,
    });
  const alice = await start("alice");
  const bob = await start("bob");
  await openConversations([alice, bob]);
  const load = [loadavg()[0]];
  const bare = [];
  const calls = [];
  for (let round = 0; round < rounds; round += 1) {
    bare.push(await bareConnection(alice, bob));
    calls.push(await oneCall(alice, bob));
  }
  load.push(loadavg()[0]);
  const callMedian = median(calls.map((c) => c.ms));
  const bareMedian = median(bare);
  console.log(
    `call set-up, median of ${rounds} (alternating with the bare connection)`,
  );
  console.log(
    `  bare RTCPeerConnection + data channel open: ${ms(bareMedian)} (min ${ms(Math.min(...bare))}, max ${ms(Math.max(...bare))})`,
  );
  console.log(
    `  "Audio call" to first audio packet on both sides: ${ms(callMedian)} (min ${ms(Math.min(...calls.map((c) => c.ms)))}, max ${ms(Math.max(...calls.map((c) => c.ms)))})`,
  );
  console.log(`  ratio call / bare: ${(callMedian / bareMedian).toFixed(2)}`);
  console.log(
    `  parts (medians): "Accept" shown ${ms(median(calls.map((c) => c.ringing)))}, ` +
      `first packet at Alice ${ms(median(calls.map((c) => c.alice)))}, at Bob ${ms(median(calls.map((c) => c.bob)))}`,
  );
  console.log(
    `  load average (1 min) at start and end: ${load.map((l) => l.toFixed(1)).join(", ")}`,
  );
}

try {
  await main();
} finally {
  await cleanupAll();
}
