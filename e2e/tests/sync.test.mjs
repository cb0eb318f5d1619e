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

async function person(name, username = name) {
  const someone = new Person(name, relayUrl);
  await someone.launch();
  await someone.createIdentity(username);
  await someone.start();
  return someone;
}

/** Waits until `a` has an open link to the peer ID `peerId`. */
function linkedTo(a, peerId, timeoutMs = 20_000) {
  return a.until(
    (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
    peerId,
    `link to ${peerId.slice(0, 8)}`,
    timeoutMs,
  );
}

/** The conversation with `peerId` as `a` shows it: id, decrypted text, edit mark, status. */
function shown(a, peerId) {
  return a.call(async (peer) => {
    const { stores, messaging, session } = window.hushlaneTest.app;
    const rows = [];
    for (const m of stores.messages.getConversation(session.localPeerId, peer)) {
      const opened = await messaging.bodies.open(m);
      rows.push({
        id: m.id,
        text: opened.opened ? opened.body : null,
        edited: m.edited === true,
        status: stores.messages.getMessageStatus(m, session.localPeerId) ?? null,
      });
    }
    return rows;
  }, peerId);
}

async function send(a, peerId, text) {
  return a.call(
    async ([peer, body]) => {
      const { messaging, stores, session } = window.hushlaneTest.app;
      await messaging.sendChatMessage(peer, body);
      const conversation = stores.messages.getConversation(session.localPeerId, peer);
      return conversation[conversation.length - 1].id;
    },
    [peerId, text],
  );
}

test(
  "two devices of one identity, each away in turn: both end with one history; the third party stays linked",
  {
    timeout: 240_000,
  },
  async () => {
    const laptop = await person("laptop", "alice");
    const bob = await person("bob");
    const alice = laptop.peerId;
    await linkedTo(bob, alice);
    const first = await send(laptop, bob.peerId, "hello from the laptop");
    const phone = await person("phone", "alice");
    assert.equal(phone.peerId, alice);
    await linkedTo(phone, alice);
    // The new device gets the laptop's history.
    await phone.until((id) => window.hushlaneTest.app.stores.messages.getMessage(id), first, "history");

    // The phone goes away; the laptop sends, edits and deletes, Bob reads.
    await phone.goOffline();
    await linkedTo(bob, alice);
    const second = await send(laptop, bob.peerId, "sent while the phone was away");
    const doomed = await send(laptop, bob.peerId, "deleted while the phone was away");
    await bob.until((id) => window.hushlaneTest.app.stores.messages.getMessage(id), doomed, "doomed");
    await laptop.call(
      ([peer, id]) => window.hushlaneTest.app.messaging.sendEditMessage(peer, id, "edited on the laptop"),
      [bob.peerId, first],
    );
    await laptop.call(
      ([peer, id]) => window.hushlaneTest.app.messaging.sendDeleteMessage(peer, id),
      [bob.peerId, doomed],
    );
    await bob.call((peer) => window.hushlaneTest.app.messaging.sendReadReceipts(peer), alice);
    await laptop.until(
      (id) => {
        const { stores, session } = window.hushlaneTest.app;
        const held = stores.messages.getMessage(id);
        return held && stores.messages.getMessageStatus(held, session.localPeerId) === "read";
      },
      second,
      "read mark",
    );

    // Now the laptop goes and the phone comes back: Bob links to the phone within seconds.
    await laptop.goOffline();
    await phone.goOnline();
    const relinkStart = Date.now();
    await linkedTo(bob, alice, 15_000);
    await phone.until(
      (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
      bob.peerId,
      "phone linked to bob",
      15_000,
    );
    console.log(`bob linked to the phone ${Date.now() - relinkStart} ms after it came back`);
    const third = await send(phone, bob.peerId, "from the phone");
    await bob.until((id) => window.hushlaneTest.app.stores.messages.getMessage(id), third, "third");
    await phone.call(
      ([peer, id]) => window.hushlaneTest.app.messaging.sendDeleteMessage(peer, id),
      [bob.peerId, second],
    );

    // Both devices meet again: one history, both ways.
    await laptop.goOnline();
    await linkedTo(laptop, alice);
    const expectedIds = [first, third];
    for (const device of [laptop, phone]) {
      await device.until(
        ([peer, ids]) => {
          const { stores, session } = window.hushlaneTest.app;
          const held = stores.messages.getConversation(session.localPeerId, peer).map((m) => m.id);
          return JSON.stringify(held) === JSON.stringify(ids);
        },
        [bob.peerId, expectedIds],
        `${device.name} showing the same conversation`,
      );
    }
    const onLaptop = await shown(laptop, bob.peerId);
    assert.deepEqual(await shown(phone, bob.peerId), onLaptop);
    assert.equal(onLaptop[0].text, "edited on the laptop");
    assert.equal(onLaptop[0].edited, true);
    assert.equal(onLaptop[0].status, "read");
    // Bob is linked to one of them all along.
    await linkedTo(bob, alice, 5_000);

    // Whichever device Bob is linked to closes while the other stays: Bob links to the open one
    // within seconds, and a message of his reaches it.
    const bobsEnd = await bob.call(
      (peer) => window.hushlaneTest.app.session.connMgr.get(peer).pc.remoteDescription.sdp,
      alice,
    );
    const laptopEnd = await laptop.call(
      (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.pc.localDescription?.sdp ?? "",
      bob.peerId,
    );
    const fingerprint = (sdp) => /a=fingerprint:\S+ (\S+)/.exec(sdp)?.[1];
    const [closing, staying] =
      fingerprint(bobsEnd) === fingerprint(laptopEnd) ? [laptop, phone] : [phone, laptop];
    await closing.goOffline();
    const closedAt = Date.now();
    await staying.until(
      (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
      bob.peerId,
      `${staying.name} linked to bob after ${closing.name} closed`,
      15_000,
    );
    console.log(
      `bob linked to the ${staying.name} ${Date.now() - closedAt} ms after the ${closing.name} closed`,
    );
    const last = await send(bob, alice, "to whichever device is open");
    await staying.until((id) => window.hushlaneTest.app.stores.messages.getMessage(id), last, "last");
  },
);
