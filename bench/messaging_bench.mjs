#!/usr/bin/env node
// Messaging through the whole stack, measured in headless Chromium with a real relay node and one
// hushlane-serve per person (the setting of the end-to-end tests):
//   1. throughput: Alice sends N messages (default 10000) to Bob; each is sealed for Bob, held and
//      persisted by Alice's store, sent on the WebRTC data channel, stored by Bob (persisted,
//      counted unread) and answered with a delivery receipt that Alice persists. Time runs from
//      the first send to the last receipt.
//   2. steady rate: Alice sends S messages (default 200) at R per second (default 20); for each,
//      the time from the send until Alice sees it delivered (p50, p99).
//   3. start-up: Bob's database is filled to M stored messages (default 50000) over 1000
//      contacts and 50 groups; then the time a fresh set of stores takes for its start-up loads
//      and the sidebar's lists (contacts, groups, conversation partners), as between unlock and
//      the sidebar, beside the time `sqlite3` takes to read every stored row from the same
//      database file (the floor); then the page's JS heap and the core's resident memory beside
//      the size of the stored rows.
// With --profile DIR the throughput phase is also profiled: a CPU profile of each page (written to
// DIR for Chromium's DevTools, busiest functions printed). The CPU seconds of that phase by kind
// of process are printed either way.
// Usage: node bench/messaging_bench.mjs [--messages N] [--stored M] [--window W] [--steady S]
//        [--rate R] [--profile DIR]
// Needs: the built native core and relay (HUSHLANE_BUILD_DIR, default build/) and the client's
// node_modules (npm ci in apps/client/web and in e2e). Prints figures; not part of the tests.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";
import { cleanupAll } from "../e2e/lib/cleanup.mjs";
import { countBridgeCalls } from "./bridgeCalls.mjs";
import {
  cpuTally,
  printCpu,
  reportProfiles,
  startPageProfile,
} from "./cpuTime.mjs";
import {
  buildMessagingPage,
  Person,
  startRelay,
} from "../e2e/lib/messaging-clients.mjs";

const { values } = parseArgs({
  options: {
    messages: { type: "string", default: "10000" },
    stored: { type: "string", default: "50000" },
    window: { type: "string", default: "32" },
    steady: { type: "string", default: "200" },
    rate: { type: "string", default: "20" },
    profile: { type: "string" },
  },
});
const messageCount = Number(values.messages);
const storedCount = Number(values.stored);
const sendWindow = Number(values.window);
const steadyCount = Number(values.steady);
const steadyRate = Number(values.rate);

/** Milliseconds `sqlite3` takes to run `sql` on the database file (output discarded). */
function sqliteMs(database, sql) {
  const start = performance.now();
  const run = spawnSync("sqlite3", ["-readonly", database, sql], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr}`);
  return performance.now() - start;
}

/** What `sqlite3` prints for `sql` on the database file, trimmed. */
function sqliteText(database, sql) {
  return spawnSync("sqlite3", ["-readonly", database, sql], {
    encoding: "utf8",
  }).stdout.trim();
}

const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

/** Alice sends `count` messages at `rate` per second; each one's send-to-delivered time. */
async function steadyLatency(alice, bob) {
  return alice.call(
    async ([peer, count, rate]) => {
      const { messaging, stores, session } = window.hushlaneTest.app;
      const me = session.localPeerId;
      const sentAt = new Map();
      const latencies = [];
      const before = new Set(
        stores.messages.getConversation(me, peer).map((m) => m.id),
      );
      let pending = [];
      const unsubscribe = stores.messages.changes.subscribe(() => {
        // Newly held own messages start their clock at the moment of the send call (below).
        pending = pending.filter((id) => {
          if (!stores.messages.delivery.delivered.has(id)) return true;
          latencies.push(performance.now() - sentAt.get(id));
          return false;
        });
      });
      const sends = [];
      const start = performance.now();
      for (let i = 0; i < count; i += 1) {
        const due = start + (i * 1000) / rate;
        await new Promise((resolve) =>
          setTimeout(resolve, Math.max(0, due - performance.now())),
        );
        const t0 = performance.now();
        sends.push(
          messaging.sendChatMessage(peer, `steady message ${i}`).then(() => {
            for (const m of stores.messages.getConversation(me, peer)) {
              if (!before.has(m.id) && !sentAt.has(m.id)) {
                sentAt.set(m.id, t0);
                before.add(m.id);
                if (stores.messages.delivery.delivered.has(m.id))
                  latencies.push(performance.now() - t0);
                else pending.push(m.id);
              }
            }
          }),
        );
      }
      await Promise.all(sends);
      const deadline = performance.now() + 30_000;
      while (pending.length > 0 && performance.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      unsubscribe();
      return { latencies, lost: pending.length };
    },
    [bob.peerId, steadyCount, steadyRate],
  );
}

async function main() {
  await buildMessagingPage();
  const relayUrl = await startRelay();
  const alice = new Person("alice", relayUrl);
  const bob = new Person("bob", relayUrl);
  await alice.launch();
  await bob.launch();
  await alice.createIdentity();
  await bob.createIdentity();
  await alice.start();
  await bob.start();
  for (const [a, b] of [
    [alice, bob],
    [bob, alice],
  ]) {
    await a.until(
      (peer) => window.hushlaneTest.app.session.getPeerX25519Key(peer),
      b.peerId,
      "key",
      60_000,
    );
  }

  // Every bridge request each page sends during the run, by command (the profile's counts).
  for (const person of [alice, bob]) await person.call(countBridgeCalls);
  const profiling =
    values.profile === undefined
      ? []
      : await Promise.all([alice, bob].map((p) => startPageProfile(p.page)));
  const tally = cpuTally();
  const throughput = await alice.call(
    async ([peer, count, windowSize]) => {
      const { messaging, stores, session } = window.hushlaneTest.app;
      const me = session.localPeerId;
      const start = performance.now();
      let next = 0;
      // At most `windowSize` sends (each awaits its sealing) at a time.
      const worker = async () => {
        while (next < count) {
          next += 1;
          await messaging.sendChatMessage(peer, `benchmark message ${next}`);
        }
      };
      await Promise.all(Array.from({ length: windowSize }, worker));
      const sentAt = performance.now();
      const ids = stores.messages
        .getConversation(me, peer)
        .map((message) => message.id);
      // Until every message is delivered, or nothing moved for 30 s (then the count says so).
      let delivered = 0;
      let lastProgress = performance.now();
      await new Promise((resolve) => {
        const timer = setInterval(() => {
          const now = ids.filter((id) =>
            stores.messages.delivery.delivered.has(id),
          ).length;
          if (now !== delivered) lastProgress = performance.now();
          delivered = now;
          if (
            delivered === ids.length ||
            performance.now() - lastProgress > 30_000
          ) {
            clearInterval(timer);
            resolve();
          }
        }, 20);
      });
      const deliveredAt = lastProgress;
      await stores.messages.settled();
      return {
        count: ids.length,
        delivered,
        sendMs: sentAt - start,
        deliveredMs: deliveredAt - start,
        settledMs: performance.now() - start,
      };
    },
    [bob.peerId, messageCount, sendWindow],
  );
  const throughputCpu = tally();
  const profiles = await Promise.all(profiling.map((stop) => stop()));
  const received = await bob.call(
    (peer) =>
      window.hushlaneTest.app.stores.messages.getConversation(
        window.hushlaneTest.app.session.localPeerId,
        peer,
      ).length,
    alice.peerId,
  );
  console.log(
    `throughput: ${throughput.count} messages Alice -> Bob (${received} held by Bob), ${sendWindow} sends in flight`,
  );
  console.log(
    `  all handed to the data channel after ${(throughput.sendMs / 1000).toFixed(2)} s`,
  );
  if (throughput.delivered !== throughput.count) {
    console.log(
      `  only ${throughput.delivered} of ${throughput.count} came back delivered`,
    );
  }
  console.log(
    `  delivered (receipt back) after ${(throughput.deliveredMs / 1000).toFixed(2)} s = ${(
      (throughput.count * 1000) /
      throughput.deliveredMs
    ).toFixed(0)} messages/s`,
  );
  console.log(
    `  Alice's writes settled after ${(throughput.settledMs / 1000).toFixed(2)} s`,
  );
  for (const person of [alice, bob]) {
    const counts = await person.call(() => window.benchBridgeCounts);
    const perMessage = Object.entries(counts)
      .sort(([, a], [, b]) => b - a)
      .map(([cmd, n]) => `${cmd} ${(n / throughput.count).toFixed(3)}`)
      .join(", ");
    console.log(`  bridge calls per message, ${person.name}: ${perMessage}`);
  }
  printCpu("throughput", throughputCpu);
  if (values.profile !== undefined) {
    await reportProfiles(
      [alice, bob].map((person) => `${person.name}-throughput`),
      profiles,
      values.profile,
    );
  }

  const steady = await steadyLatency(alice, bob);
  const sorted = [...steady.latencies].sort((a, b) => a - b);
  console.log(
    `steady: ${steadyCount} messages at ${steadyRate}/s, send to delivered ` +
      `p50 ${percentile(sorted, 0.5).toFixed(1)} ms, p99 ${percentile(sorted, 0.99).toFixed(1)} ms` +
      (steady.lost > 0 ? ` (${steady.lost} never delivered)` : ""),
  );

  // Fill Bob's database up to the stored count, spread over 1000 contacts and 50 groups as a
  // long-used device holds them, then time what stands between unlock and the sidebar: a fresh
  // set of stores running its start-up loads in order, and the sidebar's lists read from them.
  const database = path.join(bob.dataDir, "hushlane.db");
  const have = Number(sqliteText(database, "SELECT count(*) FROM messages"));
  await bob.call(
    async ([peer, me, missing, contacts, groups]) => {
      const { invoke } = window.hushlaneTest;
      const hex = (n) => n.toString(16).padStart(64, "0");
      const groupId = (n) => `01SEEDGR${String(n).padStart(18, "0")}`;
      for (let c = 0; c < contacts; c += 1) {
        await invoke("db_add_contact", {
          peerId: hex(c + 1),
          displayName: `contact ${c}`,
          status: "accepted",
          direction: "outgoing",
        });
      }
      for (let g = 0; g < groups; g += 1) {
        await invoke("db_create_group", {
          id: groupId(g),
          name: `group ${g}`,
          members: [me, hex(g + 1), hex(g + 2)],
          creatorPeerId: me,
        });
      }
      const conversations = contacts + groups + 1;
      let batch = [];
      for (let i = 0; i < missing; i += 1) {
        const k = i % conversations;
        const mine = i % 2 === 0;
        // The last conversation is the one with the benchmark's peer.
        const other =
          k < contacts ? hex(k + 1) : k < contacts + groups ? null : peer;
        const group = other === null ? groupId(k - contacts) : null;
        batch.push({
          id: `01SEED${String(i).padStart(20, "0")}`,
          senderPeerId: mine ? me : (other ?? hex((i % contacts) + 1)),
          senderName: "seed",
          recipientPeerId: group ?? (mine ? other : me),
          body: `${"ab".repeat(60)}${i}`,
          timestamp: 1_700_000_000_000 + i,
          encrypted: true,
        });
        if (batch.length === 1000 || i === missing - 1) {
          await invoke("db_add_messages", { messages: batch });
          // Own messages of the past were delivered long ago.
          const own = batch
            .filter((m) => m.senderPeerId === me)
            .map((m) => m.id);
          await invoke("db_mark_delivered_all", { ids: own, status: 2 });
          batch = [];
        }
      }
    },
    [alice.peerId, bob.peerId, Math.max(0, storedCount - have), 1000, 50],
  );
  const runs = [];
  for (let run = 0; run < 3; run += 1) {
    runs.push(
      await bob.call(async (me) => {
        const { createClientStores } = window.hushlaneTest;
        const t0 = performance.now();
        const stores = createClientStores();
        // Groups, messages, contacts: each load's own time.
        const loadMs = [];
        for (const load of stores.loads) {
          const start = performance.now();
          await load();
          loadMs.push(performance.now() - start);
        }
        const sidebar = {
          contacts: stores.contacts.listAcceptedContacts().length,
          groups: stores.groups.listGroups().length,
          partners: stores.messages.listConversationPartners(me).length,
        };
        const t1 = performance.now();
        stores.messages.expiry.stop();
        // Kept for the memory figure below (the page's own stores and this set).
        window.benchStores = stores;
        return {
          totalMs: t1 - t0,
          loadMs,
          sidebar,
          held: stores.messages.size,
        };
      }, bob.peerId),
    );
  }
  const stored = Number(sqliteText(database, "SELECT count(*) FROM messages"));
  const columns =
    "id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, " +
    "message_type, reply_to, edited, edited_at, delivered, expires_at";
  for (const run of runs) {
    const floorMs = sqliteMs(
      database,
      `SELECT ${columns} FROM messages ORDER BY id`,
    );
    console.log(
      `start-up: ${stored} stored messages; the stores' loads and the sidebar's lists ` +
        `(${run.sidebar.contacts} contacts, ${run.sidebar.groups} groups, ` +
        `${run.sidebar.partners} conversation partners) in ${run.totalMs.toFixed(0)} ms ` +
        `(groups, messages, contacts: ${run.loadMs.map((ms) => ms.toFixed(0)).join(", ")} ms), ` +
        `${run.held} messages held; sqlite3 reads every row in ${floorMs.toFixed(0)} ms ` +
        `(messages load ${(run.loadMs[1] / floorMs).toFixed(2)}x, all ${(run.totalMs / floorMs).toFixed(1)}x)`,
    );
  }
  // Memory after the loads, against the bytes of the stored rows (text and numbers as stored).
  const storedBytes = Number(
    sqliteText(
      database,
      "SELECT SUM(length(id) + length(sender_peer_id) + length(sender_name) + " +
        "length(recipient_peer_id) + length(body) + length(message_type) + length(reply_to) + 40) " +
        "FROM messages",
    ),
  );
  const core = spawnSync("pgrep", ["-f", "--", `--data-dir ${bob.dataDir}`], {
    encoding: "utf8",
  });
  const corePid = core.stdout.trim().split("\n")[0];
  const rssKiB = Number(
    /VmRSS:\s+(\d+)/.exec(
      readFileSync(`/proc/${corePid}/status`, "utf8"),
    )?.[1] ?? 0,
  );
  const mib = (bytes) => (bytes / 1024 / 1024).toFixed(1);
  // The page's JS heap after a full collection: its own stores and the last fresh set.
  const cdp = await bob.page.context().newCDPSession(bob.page);
  await cdp.send("HeapProfiler.collectGarbage");
  const heapBytes = (await cdp.send("Runtime.getHeapUsage")).usedSize;
  await cdp.detach();
  console.log(
    `memory after loading: stored rows ${mib(storedBytes)} MiB; page JS heap ${mib(heapBytes)} MiB ` +
      `(${(heapBytes / storedBytes).toFixed(1)}x, the page's stores and the fresh ones, after a collection), ` +
      `core resident ${mib(rssKiB * 1024)} MiB (${((rssKiB * 1024) / storedBytes).toFixed(1)}x)`,
  );
}

try {
  await main();
} finally {
  await cleanupAll();
}
