import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import { buildMessagingPage, Person, startRelay } from "../lib/messaging-clients.mjs";

after(cleanupAll);

let relayUrl;
before(async () => {
  await buildMessagingPage();
  relayUrl = await startRelay();
});

/** Both people online, each seeing the other's link open. */
async function linked(a, b) {
  await a.until(
    (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
    b.peerId,
    "link",
  );
  await b.until(
    (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
    a.peerId,
    "link",
  );
}

function pinnedKey(person, peerId) {
  return person.invoke("db_get_known_key", { peerId }).then((row) => row?.x25519Public ?? null);
}

function ownKey(person) {
  return person.invoke("get_x25519_public_key");
}

/** The display status of a held message as the sender sees it. */
function statusIs(person, id, status) {
  return person.until(
    ([messageId, wanted]) => {
      const { stores, session } = window.hushlaneTest.app;
      const held = stores.messages.getMessage(messageId);
      return held && stores.messages.getMessageStatus(held, session.localPeerId) === wanted;
    },
    [id, status],
    `${id} ${status}`,
  );
}

test(
  "two people: keys pinned, queued delivery, receipts, edits, deletes, reactions, typing, key change",
  { timeout: 240_000 },
  async () => {
    const alice = new Person("alice", relayUrl);
    const bob = new Person("bob", relayUrl);
    await alice.launch();
    await bob.launch();
    await alice.createIdentity();
    await bob.createIdentity();
    await alice.start();
    await bob.start();
    await linked(alice, bob);

    // Signed key exchange on open, pinned on first use in both databases.
    await alice.until(
      (peer) => window.hushlaneTest.app.session.getPeerX25519Key(peer),
      bob.peerId,
      "key",
    );
    await bob.until(
      (peer) => window.hushlaneTest.app.session.getPeerX25519Key(peer),
      alice.peerId,
      "key",
    );
    await alice.until(
      (peer) => window.hushlaneTest.invoke("db_get_known_key", { peerId: peer }),
      bob.peerId,
      "pin",
    );
    await bob.until(
      (peer) => window.hushlaneTest.invoke("db_get_known_key", { peerId: peer }),
      alice.peerId,
      "pin",
    );
    assert.equal(await pinnedKey(alice, bob.peerId), await ownKey(bob));
    assert.equal(await pinnedKey(bob, alice.peerId), await ownKey(alice));

    // Safety numbers agree.
    const safety = await alice.call(
      (peer) => window.hushlaneTest.app.messaging.safetyNumberWith(peer),
      bob.peerId,
    );
    assert.match(safety, /^\d{5}( \d{5}){11}$/);
    assert.equal(
      await bob.call(
        (peer) => window.hushlaneTest.app.messaging.safetyNumberWith(peer),
        alice.peerId,
      ),
      safety,
    );

    // Bob goes offline; Alice's message waits "queued".
    await bob.goOffline();
    await alice.until(
      (peer) => !window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
      bob.peerId,
      "link down",
    );
    const id = await alice.call(async (peer) => {
      const { messaging, stores, session } = window.hushlaneTest.app;
      await messaging.sendChatMessage(peer, "sent while you were away");
      const conversation = stores.messages.getConversation(session.localPeerId, peer);
      return conversation[conversation.length - 1].id;
    }, bob.peerId);
    await statusIs(alice, id, "queued");

    // Bob comes back: the message arrives, Alice sees it delivered, then read.
    await bob.goOnline();
    await linked(alice, bob);
    await bob.until(
      (messageId) => window.hushlaneTest.app.stores.messages.getMessage(messageId),
      id,
      "message",
    );
    await statusIs(alice, id, "delivered");
    await bob.call(
      (peer) => window.hushlaneTest.app.messaging.sendReadReceipts(peer),
      alice.peerId,
    );
    await statusIs(alice, id, "read");

    // Both databases hold the ciphertext, and it opens to the text on both sides.
    for (const [person, other] of [
      [alice, bob],
      [bob, alice],
    ]) {
      const rows = await person.invoke("db_get_all_messages");
      const row = rows.find((entry) => entry.id === id);
      assert.equal(row.encrypted, true);
      assert.doesNotMatch(row.body, /away/);
      const opened = await person.invoke("decrypt_from_peer", {
        remoteX25519PublicHex: await ownKey(other),
        remotePeerId: other.peerId,
        ciphertextHex: row.body,
      });
      assert.equal(opened, "sent while you were away");
    }
    assert.equal(
      (await alice.invoke("db_get_all_messages")).find((row) => row.id === id).deliveryStatus,
      3,
    );

    // Edit, reaction, typing and delete reach the other side.
    await alice.call(
      ([peer, messageId]) =>
        window.hushlaneTest.app.messaging.sendEditMessage(peer, messageId, "edited while online"),
      [bob.peerId, id],
    );
    await bob.until(
      (messageId) => window.hushlaneTest.app.stores.messages.getMessage(messageId)?.edited,
      id,
      "edit",
    );
    await bob.call(
      ([peer, messageId]) => window.hushlaneTest.app.messaging.sendReaction(peer, messageId, "🎉"),
      [alice.peerId, id],
    );
    await alice.until(
      ([messageId, peer]) =>
        window.hushlaneTest.app.stores.reactions.hasReaction(messageId, "🎉", peer),
      [id, bob.peerId],
      "reaction",
    );
    await bob.call(
      (peer) => window.hushlaneTest.app.messaging.sendTypingIndicator(peer, true),
      alice.peerId,
    );
    await alice.until(
      (peer) => window.hushlaneTest.app.session.state.snapshot().typingPeerIds.has(peer),
      bob.peerId,
      "typing",
    );
    await alice.call(
      ([peer, messageId]) => window.hushlaneTest.app.messaging.sendDeleteMessage(peer, messageId),
      [bob.peerId, id],
    );
    await bob.until(
      (messageId) => window.hushlaneTest.app.stores.messages.isDeleted(messageId),
      id,
      "delete",
    );
    assert.equal(
      (await bob.invoke("db_get_all_messages")).some((row) => row.id === id),
      false,
    );
    // Typing stops by itself 3000 ms after the last "true".
    await alice.until(
      (peer) => !window.hushlaneTest.app.session.state.snapshot().typingPeerIds.has(peer),
      bob.peerId,
      "typing expiry",
    );

    // Bob comes back with a key other than the one Alice pinned: a warning, then "acknowledge".
    await bob.goOffline();
    await alice.until(
      (peer) => !window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
      bob.peerId,
      "link down",
    );
    await alice.invoke("db_save_known_key", { peerId: bob.peerId, x25519Public: "00".repeat(32) });
    await bob.goOnline();
    await linked(alice, bob);
    const warning = await alice.until(
      (peer) => window.hushlaneTest.app.session.state.snapshot().keyWarnings.get(peer),
      bob.peerId,
      "key warning",
    );
    assert.deepEqual(warning, { oldKey: "00".repeat(32), newKey: await ownKey(bob) });
    await alice.call(
      (peer) => window.hushlaneTest.app.messaging.dismissKeyWarning(peer),
      bob.peerId,
    );
    assert.equal(await pinnedKey(alice, bob.peerId), await ownKey(bob));
    assert.equal(
      await alice.call(
        (peer) => window.hushlaneTest.app.session.state.snapshot().keyWarnings.has(peer),
        bob.peerId,
      ),
      false,
    );
  },
);

test(
  "crossing contact requests end accepted on both sides with one response each",
  { timeout: 180_000 },
  async () => {
    const carol = new Person("carol", relayUrl);
    const dave = new Person("dave", relayUrl);
    await carol.launch();
    await dave.launch();
    await carol.createIdentity();
    await dave.createIdentity();
    await carol.start();
    // Both ask before their link exists; the requests cross on the first open.
    await carol.call(
      (peer) => window.hushlaneTest.app.messaging.sendContactRequest(peer),
      dave.peerId,
    );
    // Dave asks at once after his start, long before the relay could have linked the two.
    await dave.call(async (peer) => {
      await window.hushlaneTest.start();
      await window.hushlaneTest.app.messaging.sendContactRequest(peer);
    }, carol.peerId);
    await linked(carol, dave);
    for (const [person, other] of [
      [carol, dave],
      [dave, carol],
    ]) {
      await person.until(
        (peer) => window.hushlaneTest.app.stores.contacts.getContact(peer)?.status === "accepted",
        other.peerId,
        "accepted contact",
      );
    }
    // Let any late frame arrive before counting.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    for (const [person, other] of [
      [carol, dave],
      [dave, carol],
    ]) {
      assert.equal(
        person.linesWith(`contact request accepted by ${other.peerId.slice(0, 8)}...`).length,
        1,
        `${person.name} received one response`,
      );
      const rows = await person.invoke("db_get_contacts");
      assert.deepEqual(
        rows.map((row) => [row.peerId, row.status]),
        [[other.peerId, "accepted"]],
      );
    }
  },
);
