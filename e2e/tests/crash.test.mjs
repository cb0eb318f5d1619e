// A person's native core killed (SIGKILL) in the middle of a conversation: after the restart
// and unlock nothing sent or received before is lost, and a message that was queued for an
// offline contact when the core died goes out once the contact is back.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import { messageRow, restartPerson, startPerson, withTooltip } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";

after(cleanupAll);

const sidebarEntry = (person, name) => person.page.getByText(name, { exact: true }).first();

/** Alice asks Bob by peer ID, Bob accepts, and Alice's conversation with Bob is encrypted. */
async function becomeContacts(alice, bob) {
  await sidebarEntry(alice, bob.label).waitFor({ timeout: 30_000 });
  await alice.page.getByRole("button", { name: "Add contact", exact: true }).first().click();
  const dialog = alice.page.getByRole("dialog");
  await dialog.getByLabel("Peer ID", { exact: true }).fill(bob.peerId);
  await dialog.getByRole("button", { name: "Send Request", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  await bob.page.getByText("contact requests", { exact: true }).waitFor({ timeout: 30_000 });
  await bob.page.getByRole("button", { name: "accept", exact: true }).click();
  for (const person of [alice, bob]) {
    await person.page.getByText("contacts", { exact: true }).waitFor({ timeout: 30_000 });
  }
}

/** Opens the conversation with `peerLabel` and answers its message field. */
async function openConversation(person, peerLabel) {
  await sidebarEntry(person, peerLabel).click();
  const field = person.page.getByLabel(`Message ${peerLabel}`, { exact: true });
  await field.waitFor();
  await person.page.getByText("encrypted", { exact: true }).waitFor({ timeout: 30_000 });
  return field;
}

/** The delivery mark of a row once the peer has the message (delivered, or already read). */
const reachedPeer = (row) =>
  withTooltip(row, "Delivered to peer").or(withTooltip(row, "Read by recipient"));

async function send(field, text) {
  await field.fill(text);
  await field.press("Enter");
}

test(
  "a core killed mid-conversation loses nothing and sends what was queued after the restart",
  { timeout: 300_000 },
  async () => {
    const relay = await startRelay();
    const alice = await startPerson("alice", relay.url);
    const bob = await startPerson("bob", relay.url);
    await becomeContacts(alice, bob);

    const toBob = await openConversation(alice, "bob");
    const toAlice = await openConversation(bob, "alice");
    await send(toBob, "first from alice");
    await messageRow(bob.page, "first from alice").waitFor({ timeout: 30_000 });
    await send(toAlice, "reply from bob");
    await messageRow(alice.page, "reply from bob").waitFor({ timeout: 30_000 });

    // Bob's page goes away (his core keeps running); Alice's next message waits for him.
    const bobBrowser = bob.page.context();
    await bob.page.close();
    await alice.page.getByText("offline", { exact: true }).waitFor({ timeout: 60_000 });
    await send(toBob, "queued while bob is away");
    await withTooltip(
      messageRow(alice.page, "queued while bob is away"),
      "Queued — peer is offline",
    ).waitFor({ timeout: 30_000 });

    // Alice's core dies without a chance to finish anything; her page goes with it.
    const aliceAgain = await restartPerson(alice, relay.url, { crashSignal: "SIGKILL" });
    const alicePage = aliceAgain.page;

    // Everything from before the crash is still there, the queued message still queued.
    await sidebarEntry(aliceAgain, "bob").waitFor({ timeout: 30_000 });
    await sidebarEntry(aliceAgain, "bob").click();
    for (const text of ["first from alice", "reply from bob", "queued while bob is away"]) {
      await messageRow(alicePage, text).waitFor();
    }

    // Bob comes back: the queued message reaches him and is marked delivered on Alice's side.
    const bobPage = await bobBrowser.newPage();
    bobPage.setDefaultTimeout(30_000);
    await bobPage.goto(bob.serve.url);
    const bobAgain = { ...bob, page: bobPage };
    await sidebarEntry(bobAgain, "alice").waitFor({ timeout: 30_000 });
    await sidebarEntry(bobAgain, "alice").click();
    await messageRow(bobPage, "queued while bob is away").waitFor({ timeout: 60_000 });
    await reachedPeer(messageRow(alicePage, "queued while bob is away")).waitFor({
      timeout: 60_000,
    });
    for (const text of ["first from alice", "reply from bob"]) {
      assert.equal(await messageRow(bobPage, text).count(), 1, `bob still has "${text}" once`);
      assert.equal(await messageRow(alicePage, text).count(), 1, `alice has "${text}" once`);
    }

    // And the conversation goes on both ways.
    const toBobAgain = alicePage.getByLabel("Message bob", { exact: true });
    await send(toBobAgain, "alice is back");
    await messageRow(bobPage, "alice is back").waitFor({ timeout: 30_000 });
    await send(bobPage.getByLabel("Message alice", { exact: true }), "welcome back");
    await messageRow(alicePage, "welcome back").waitFor({ timeout: 30_000 });
  },
);
