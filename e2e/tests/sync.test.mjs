import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import { buildMessagingPage, startedPerson, startRelay } from "../lib/messaging-clients.mjs";

after(cleanupAll);

let relayUrl;
before(async () => {
  await buildMessagingPage();
  relayUrl = await startRelay();
});

function person(name, username = name) {
  return startedPerson(relayUrl, name, username);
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

test(
  "two devices of one identity, each away in turn: both end with one history; the third party stays linked",
  {
    timeout: 240_000,
  },
  async () => {
    const laptop = await person("laptop", "alice");
    const bob = await person("bob");
    const alice = laptop.peerId;
    await bob.linkedTo(alice);
    const first = await laptop.send(bob.peerId, "hello from the laptop");
    const phone = await person("phone", "alice");
    assert.equal(phone.peerId, alice);
    await phone.linkedTo(alice);
    // The new device gets the laptop's history.
    await phone.until(
      (id) => window.hushlaneTest.app.stores.messages.getMessage(id),
      first,
      "history",
    );

    // The phone goes away; the laptop sends, edits and deletes, Bob reads.
    await phone.goOffline();
    await bob.linkedTo(alice);
    const second = await laptop.send(bob.peerId, "sent while the phone was away");
    const doomed = await laptop.send(bob.peerId, "deleted while the phone was away");
    await bob.until(
      (id) => window.hushlaneTest.app.stores.messages.getMessage(id),
      doomed,
      "doomed",
    );
    await laptop.call(
      ([peer, id]) =>
        window.hushlaneTest.app.messaging.sendEditMessage(peer, id, "edited on the laptop"),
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
    await bob.linkedTo(alice, 15_000);
    await phone.until(
      (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
      bob.peerId,
      "phone linked to bob",
      15_000,
    );
    console.log(`bob linked to the phone ${Date.now() - relinkStart} ms after it came back`);
    const third = await phone.send(bob.peerId, "from the phone");
    await bob.until((id) => window.hushlaneTest.app.stores.messages.getMessage(id), third, "third");
    await phone.call(
      ([peer, id]) => window.hushlaneTest.app.messaging.sendDeleteMessage(peer, id),
      [bob.peerId, second],
    );

    // Both devices meet again: one history, both ways. Each shows the conversation as its
    // view does once opened: the stored rows read in, merged changes included.
    await laptop.goOnline();
    await laptop.linkedTo(alice);
    const expectedIds = [first, third];
    for (const device of [laptop, phone]) {
      await device.until(
        ([peer, ids]) => {
          const { stores, session } = window.hushlaneTest.app;
          void stores.messages.loadConversation(session.localPeerId, peer);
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
    await bob.linkedTo(alice, 5_000);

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
    const last = await bob.send(alice, "to whichever device is open");
    await staying.until(
      (id) => window.hushlaneTest.app.stores.messages.getMessage(id),
      last,
      "last",
    );
  },
);
