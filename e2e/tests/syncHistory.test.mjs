// History sync at the edges: a long sealed history reaching a new device in frames a data channel
// carries, and a peer of another identity that sends every sync message type and changes nothing.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import {
  buildMessagingPage,
  PASSWORD,
  Person,
  startedPerson,
  startRelay,
} from "../lib/messaging-clients.mjs";
import { startNativeCore } from "../lib/nativeCore.mjs";
import { waitUntil } from "../lib/processes.mjs";
import { freshDataDir } from "../lib/serve.mjs";

after(cleanupAll);

let relayUrl;
before(async () => {
  await buildMessagingPage();
  relayUrl = await startRelay();
});

/** The largest frame a history answer may be, in UTF-8 bytes. */
const FRAME_LIMIT = 131_072;
const HISTORY = 2000;
/** Messages per native batch call (the commands take at most 1000). */
const BATCH = 1000;
/** Every 50th message is opened in the page (the longest ones among them). */
const OPENED_EVERY = 50;

/**
 * The text of the history's message `index`: 5000 characters; every 100th of 3-byte characters,
 * so that its sealed body is the longest a message carries (30 056 hex characters).
 */
function historyText(index) {
  return (index % 100 === 0 ? "€" : String.fromCharCode(97 + (index % 26))).repeat(5000);
}

function historyId(index) {
  return `01HISTORY${String(index).padStart(17, "0")}`;
}

/** SHA-256 over `id` and `text` of each entry in order, as the pages compute it too. */
function digest(entries) {
  const hash = createHash("sha256");
  for (const { id, text } of entries) hash.update(`${id}\n${text}\n`);
  return hash.digest("hex");
}

/**
 * Bob's data directory holding a history of 2000 sealed messages with Alice (her peer ID and
 * X25519 key), half from each, all long delivered, written with the native core's own commands
 * before his page starts.
 */
async function bobWithHistory(alice, aliceX25519) {
  const dataDir = await freshDataDir("bob");
  const core = await startNativeCore(dataDir);
  await core.invoke("setup_identity", { username: "bob", password: PASSWORD, displayName: "bob" });
  const bob = (await core.invoke("get_identity_info")).public_key;
  const messages = [];
  for (let start = 0; start < HISTORY; start += BATCH) {
    const indexes = Array.from({ length: Math.min(BATCH, HISTORY - start) }, (_, i) => start + i);
    const sealed = await core.invoke("encrypt_batch_for_peer", {
      remoteX25519PublicHex: aliceX25519,
      remotePeerId: alice,
      plaintexts: indexes.map(historyText),
    });
    const batch = indexes.map((index, i) => {
      const fromAlice = index % 2 === 0;
      return {
        id: historyId(index),
        senderPeerId: fromAlice ? alice : bob,
        senderName: fromAlice ? "alice" : "bob",
        recipientPeerId: fromAlice ? bob : alice,
        body: sealed[i].ciphertextHex,
        timestamp: 1_700_000_000_000 + index * 1000,
        encrypted: true,
        messageType: "text",
      };
    });
    await core.invoke("db_add_messages", { messages: batch });
    const bobs = batch.filter((m) => m.senderPeerId === bob).map((m) => m.id);
    await core.invoke("db_mark_delivered_all", { ids: bobs, status: 2 });
    messages.push(...batch);
  }
  await core.stop();
  return { dataDir, messages };
}

/**
 * What `device` holds of its conversation with `peerId`: the count, the digest of the texts every
 * 50th message opens to, the count and digest of the stored bodies (database), and the stored
 * delivery states of its own messages.
 */
function heldHistory(device, peerId) {
  return device.call(
    async ([peer, every]) => {
      const { stores, messaging, session } = window.hushlaneTest.app;
      const { invoke } = window.hushlaneTest;
      const sha256 = async (entries) => {
        const text = entries.map(({ id, text }) => `${id}\n${text}\n`).join("");
        const hash = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
        return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, "0")).join("");
      };
      await stores.messages.settled();
      const held = stores.messages.getConversation(session.localPeerId, peer);
      const sample = held.filter((_, i) => i % every === 0);
      const opened = await Promise.all(sample.map((m) => messaging.bodies.open(m)));
      const rows = (await invoke("db_get_all_messages")).filter(
        (row) => row.senderPeerId === peer || row.recipientPeerId === peer,
      );
      const own = rows.filter((row) => row.recipientPeerId === peer);
      return {
        held: held.length,
        unopened: opened.filter((o) => !o.opened).length,
        texts: await sha256(sample.map((m, i) => ({ id: m.id, text: opened[i].body }))),
        stored: rows.length,
        bodies: await sha256(rows.map((row) => ({ id: row.id, text: row.body }))),
        ownStates: [...new Set(own.map((row) => row.deliveryStatus))],
      };
    },
    [peerId, OPENED_EVERY],
  );
}

/** Waits until `device` holds `count` messages of its conversation with `peerId`. */
function holds(device, peerId, count, timeoutMs) {
  return device.until(
    ([peer, wanted]) => {
      const { stores, session } = window.hushlaneTest.app;
      return stores.messages.getConversation(session.localPeerId, peer).length >= wanted;
    },
    [peerId, count],
    `${count} messages with ${peerId.slice(0, 8)}`,
    timeoutMs,
  );
}

test(
  "a new device gets a third party's history of 2000 long sealed messages whole, in frames of at most 128 KiB",
  { timeout: 600_000 },
  async () => {
    // Alice's new device, not started yet.
    const phone = new Person("phone", relayUrl);
    await phone.launch({ tapFrames: true });
    const alice = await phone.createIdentity("alice");
    const { dataDir, messages } = await bobWithHistory(
      alice,
      await phone.invoke("get_x25519_public_key"),
    );
    const sealedBytes = messages.reduce((sum, m) => sum + m.body.length, 0);
    console.log(`history: ${HISTORY} messages, ${(sealedBytes / 2 ** 20).toFixed(1)} MiB sealed`);
    const bob = new Person("bob", relayUrl);
    await bob.launch({ dataDir });
    await bob.unlock();
    await bob.start();

    // It meets Bob and asks him for what it lacks: everything.
    const started = Date.now();
    await phone.start();
    await holds(phone, bob.peerId, HISTORY, 240_000);
    console.log(`the new device held the history ${Date.now() - started} ms after it started`);
    assert.deepEqual(await heldHistory(phone, bob.peerId), {
      held: HISTORY,
      unopened: 0,
      texts: digest(
        messages
          .filter((_, index) => index % OPENED_EVERY === 0)
          .map((m, i) => ({ id: m.id, text: historyText(i * OPENED_EVERY) })),
      ),
      stored: HISTORY,
      bodies: digest(messages.map((m) => ({ id: m.id, text: m.body }))),
      // Alice's own messages come back from their recipient: delivered, never queued again.
      ownStates: [2],
    });
    const frames = (await phone.receivedFrames())["sync-response"];
    assert.ok(frames.count > sealedBytes / FRAME_LIMIT, `${frames.count} sync-response frames`);
    assert.ok(frames.largest <= FRAME_LIMIT, `a sync-response frame of ${frames.largest} bytes`);
    // One link carried it all: no channel closed on an overflow and was opened again.
    const opened = phone.linesWith(`data channel open with ${bob.peerId.slice(0, 8)}...`);
    assert.equal(opened.length, 1, opened.join("\n"));
    await phone.goOffline();
    await bob.goOffline();
  },
);

/** What `person` has stored that history sync may write, once its store's writes settled. */
function database(person) {
  return person.call(async () => {
    const { invoke, app } = window.hushlaneTest;
    await app.stores.messages.settled();
    return {
      messages: await invoke("db_get_all_messages"),
      // Every change of the feed (no site ID is one byte long).
      changes: await invoke("db_get_changes_since", { peerSiteId: "00", sinceVersion: 0 }),
      syncStates: await invoke("db_get_cr_sync_states"),
      deletedIds: await invoke("db_get_deleted_message_ids"),
      held: app.stores.messages.size,
    };
  });
}

/** Sends each message as a raw frame on `person`'s link to `peerId`. */
function sendRaw(person, peerId, messages) {
  return person.call(
    ([peer, frames]) => {
      const { connMgr } = window.hushlaneTest.app.session;
      return frames.map((frame) => connMgr.sendTo(peer, JSON.stringify({ v: 1, ...frame })));
    },
    [peerId, messages],
  );
}

test(
  "a peer of another identity sending all five sync message types changes nothing in our database",
  { timeout: 180_000 },
  async () => {
    const alice = await startedPerson(relayUrl, "alice");
    const mallory = new Person("mallory", relayUrl);
    await mallory.launch({ tapFrames: true });
    await mallory.createIdentity();
    await mallory.start();
    await mallory.linkedTo(alice.peerId);
    // A conversation both hold: two messages of Alice's, delivered, and one of Mallory's.
    const ours = [await alice.send(mallory.peerId, "one"), await alice.send(mallory.peerId, "two")];
    const theirs = await mallory.send(alice.peerId, "three");
    await alice.until(
      ([ids, peer]) => {
        const { stores, session } = window.hushlaneTest.app;
        const held = ids.map((id) => stores.messages.getMessage(id));
        return (
          held.every(
            (m, i) =>
              m &&
              (i === 2 || stores.messages.getMessageStatus(m, session.localPeerId) === "delivered"),
          ) && stores.messages.getConversation(session.localPeerId, peer).length === 3
        );
      },
      [[...ours, theirs], mallory.peerId],
      "the conversation, delivered",
    );
    const before = await database(alice);
    const framesBefore = await mallory.receivedFrames();

    const mallorySite = await mallory.invoke("db_get_site_id");
    const carol = "c".repeat(64);
    const heldOne = before.messages.find((m) => m.id === ours[0]);
    const bodyOfOne = before.changes.find((c) => c.pk === `'${ours[0]}'` && c.cid === "body");
    const rowOfTwo = before.changes.find((c) => c.pk === `'${ours[1]}'` && c.cid === "-1");
    const chat = (id, senderPeerId, recipientPeerId, body) => ({
      id,
      senderPeerId,
      senderName: "someone",
      recipientPeerId,
      body,
      timestamp: Date.now(),
      encrypted: false,
      messageType: "text",
    });
    const sent = await sendRaw(mallory, alice.peerId, [
      // Messages of a conversation Mallory is not in, one to a group Alice does not know, and a
      // rewrite of a message both hold.
      {
        type: "sync-response",
        messages: [
          chat("01PLANTED0000000000000001", carol, alice.peerId, "from carol, says mallory"),
          chat("01PLANTED0000000000000002", alice.peerId, carol, "to carol, says mallory"),
          chat("01PLANTED0000000000000003", mallory.peerId, "group-of-mallory", "hello group"),
          { ...heldOne, deliveryStatus: undefined, body: "rewritten", edited: true, editedAt: 1 },
        ],
      },
      // Changes that would rewrite a body, delete a row and plant a new one.
      {
        type: "cr-sync-response",
        changes: [
          {
            ...bodyOfOne,
            val: "rewritten",
            colVersion: bodyOfOne.colVersion + 10,
            siteId: mallorySite,
          },
          { ...rowOfTwo, cl: rowOfTwo.cl + 1, siteId: mallorySite },
          {
            table: "messages",
            pk: "'01PLANTED0000000000000004'",
            cid: "body",
            val: "planted",
            colVersion: 1,
            dbVersion: 1,
            siteId: mallorySite,
            cl: 1,
            seq: 0,
          },
        ],
        dbVersion: 1_000_000,
        siteId: mallorySite,
      },
      { type: "cr-sync-push" },
      { type: "cr-sync-request", siteId: mallorySite, sinceVersion: 0 },
      { type: "sync-request", conversationWith: mallory.peerId, knownIds: [] },
    ]);
    assert.deepEqual(sent, [true, true, true, true, true]);

    // Alice answered the last two, the change request with the message list and the message
    // list with the messages Mallory may have; by then she had taken in the three before.
    const count = (frames, type) => frames[type]?.count ?? 0;
    await waitUntil(
      () => mallory.receivedFrames(),
      (frames) =>
        count(frames, "sync-request") > count(framesBefore, "sync-request") &&
        count(frames, "sync-response") > count(framesBefore, "sync-response"),
      { what: "Alice's answers" },
    );
    assert.deepEqual(await database(alice), before);
    const frames = await mallory.receivedFrames();
    assert.equal(count(frames, "cr-sync-response"), 0, "Alice's change feed went out");
    const mallory8 = `${mallory.peerId.slice(0, 8)}...`;
    assert.equal(alice.linesWith(`rejected invalid cr-sync-response from ${mallory8}`).length, 1);
    assert.equal(alice.linesWith(`ignored cr-sync-push from ${mallory8}`).length, 1);
    await alice.goOffline();
    await mallory.goOffline();
  },
);
