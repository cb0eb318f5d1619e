#!/usr/bin/env node
// Messaging through the whole stack, measured in headless Chromium with a real relay node and one
// hushlane-serve per person (the setting of the end-to-end tests):
//   1. throughput: Alice sends N messages (default 10000) to Bob; each is sealed for Bob, held and
//      persisted by Alice's store, sent on the WebRTC data channel, stored by Bob (persisted,
//      counted unread) and answered with a delivery receipt that Alice persists. Time runs from
//      the first send to the last receipt.
//   2. start-up load: the time Bob's message store takes to load M stored messages (default
//      50000) over the bridge, as at every start.
// Usage: node bench/messaging_bench.mjs [--messages N] [--stored M] [--window W]
// Needs: the built native core and relay (HUSHLANE_BUILD_DIR, default build/) and the client's
// node_modules (npm ci in apps/client/web and in e2e). Prints figures; not part of the tests.
import { parseArgs } from "node:util";
import { cleanupAll } from "../e2e/lib/cleanup.mjs";
import { buildMessagingPage, Person, startRelay } from "../e2e/lib/messaging-clients.mjs";

const { values } = parseArgs({
  options: {
    messages: { type: "string", default: "10000" },
    stored: { type: "string", default: "50000" },
    window: { type: "string", default: "32" },
  },
});
const messageCount = Number(values.messages);
const storedCount = Number(values.stored);
const sendWindow = Number(values.window);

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
      const ids = stores.messages.getConversation(me, peer).map((message) => message.id);
      // Until every message is delivered, or nothing moved for 30 s (then the count says so).
      let delivered = 0;
      let lastProgress = performance.now();
      await new Promise((resolve) => {
        const timer = setInterval(() => {
          const now = ids.filter((id) => stores.messages.delivery.delivered.has(id)).length;
          if (now !== delivered) lastProgress = performance.now();
          delivered = now;
          if (delivered === ids.length || performance.now() - lastProgress > 30_000) {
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
  console.log(`  all handed to the data channel after ${(throughput.sendMs / 1000).toFixed(2)} s`);
  if (throughput.delivered !== throughput.count) {
    console.log(`  only ${throughput.delivered} of ${throughput.count} came back delivered`);
  }
  console.log(
    `  delivered (receipt back) after ${(throughput.deliveredMs / 1000).toFixed(2)} s = ${(
      (throughput.count * 1000) /
      throughput.deliveredMs
    ).toFixed(0)} messages/s`,
  );
  console.log(`  Alice's writes settled after ${(throughput.settledMs / 1000).toFixed(2)} s`);

  // Fill Bob's database up to the stored count, then time a fresh store's start-up load.
  const have = (await bob.invoke("db_get_all_messages")).length;
  await bob.call(
    async ([peer, me, missing]) => {
      const { invoke } = window.hushlaneTest;
      const batch = [];
      for (let i = 0; i < missing; i += 1) {
        batch.push(
          invoke("db_add_message", {
            message: {
              id: `01SEED${String(i).padStart(20, "0")}`,
              senderPeerId: i % 2 === 0 ? peer : me,
              senderName: "seed",
              recipientPeerId: i % 2 === 0 ? me : peer,
              body: `${"ab".repeat(60)}${i}`,
              timestamp: 1_700_000_000_000 + i,
              encrypted: true,
            },
          }),
        );
        if (batch.length === 500) await Promise.all(batch.splice(0));
      }
      await Promise.all(batch);
    },
    [alice.peerId, bob.peerId, Math.max(0, storedCount - have)],
  );
  const runs = [];
  for (let run = 0; run < 3; run += 1) {
    runs.push(
      await bob.call(async () => {
        const { invoke, createClientStores } = window.hushlaneTest;
        const t0 = performance.now();
        const rows = await invoke("db_get_all_messages");
        const t1 = performance.now();
        const stores = createClientStores();
        const t2 = performance.now();
        await stores.messages.loadMessages();
        const t3 = performance.now();
        stores.messages.stopExpirySweep();
        return {
          rows: rows.length,
          fetchMs: t1 - t0,
          loadMs: t3 - t2,
          held: stores.messages.size,
        };
      }),
    );
  }
  for (const run of runs) {
    console.log(
      `start-up load: ${run.rows} stored messages, loadMessages ${run.loadMs.toFixed(0)} ms ` +
        `(of which the rows alone over the bridge: ${run.fetchMs.toFixed(0)} ms), ${run.held} held`,
    );
  }
}

try {
  await main();
} finally {
  await cleanupAll();
}
