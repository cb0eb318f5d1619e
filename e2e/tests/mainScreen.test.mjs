// Two people on the shipped page's main screen, through a real relay node, doing everything by
// clicking and typing: finding each other in the sidebar, a contact request, a direct
// conversation with receipts, typing, replies, edits, reactions, deletes, search and the safety
// number. Screenshots of the screen in both themes and two widths go to the build folder.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import {
  isScrolledIntoView,
  messageRow,
  rowAction,
  rowById,
  startPerson,
  tooltipOf,
  withTooltip,
} from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";

after(cleanupAll);

/** The peer's entry in the sidebar (the first of its rows: the one under the relay node). */
const sidebarEntry = (person, name) => person.page.getByText(name, { exact: true }).first();

/** The lines of the safety number shown in the peer's info dialog, which names the peer's key. */
async function shownSafetyNumber(person, peer) {
  const { page } = person;
  await page.getByRole("button", { name: `View peer info for ${peer.label}`, exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Peer Info", { exact: true }).waitFor();
  await dialog.getByText(peer.peerId, { exact: true }).waitFor();
  await dialog.getByRole("button", { name: "Verify Safety Number", exact: true }).click();
  await dialog.getByText("Safety Number", { exact: true }).waitFor();
  await dialog.getByText("Both peers see the same number for the same conversation.").waitFor();
  const lines = (await dialog.getByLabel("Safety number", { exact: true }).innerText())
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  return lines;
}

test(
  "two people find each other, become contacts and hold a direct conversation",
  { timeout: 420_000 },
  async () => {
    const relay = await startRelay();
    const node = relay.url.replace(/^wss?:\/\//, "");
    const alice = await startPerson("alice", relay.url);
    const bob = await startPerson("bob", relay.url);

    // Each sees the node and the other one on it.
    for (const [me, other] of [
      [alice, bob],
      [bob, alice],
    ]) {
      await me.page.getByText(node, { exact: false }).first().waitFor({ timeout: 30_000 });
      await sidebarEntry(me, other.label).waitFor({ timeout: 30_000 });
    }

    // Alice asks Bob by peer ID; the dialog refuses a malformed ID first.
    await alice.page.getByRole("button", { name: "Add contact", exact: true }).first().click();
    const dialog = alice.page.getByRole("dialog");
    await dialog.getByText("Add Contact", { exact: true }).waitFor();
    const peerIdField = dialog.getByLabel("Peer ID", { exact: true });
    const sendRequest = dialog.getByRole("button", { name: "Send Request", exact: true });
    await peerIdField.fill(bob.peerId.slice(1));
    await dialog.getByText("Invalid peer ID format (must be 64 hex characters)").waitFor();
    assert.equal(await sendRequest.isDisabled(), true);
    await peerIdField.fill(`  ${bob.peerId.toUpperCase()}  `);
    assert.equal(await sendRequest.isDisabled(), false);
    await sendRequest.click();
    await dialog.waitFor({ state: "detached" });
    await alice.page.getByText("requested", { exact: true }).first().waitFor();

    // Bob accepts; both now list the other as a contact.
    await bob.page.getByText("contact requests", { exact: true }).waitFor({ timeout: 30_000 });
    await bob.page.getByRole("button", { name: "accept", exact: true }).click();
    for (const person of [alice, bob]) {
      await person.page.getByText("contacts", { exact: true }).waitFor({ timeout: 30_000 });
    }
    await bob.page.getByText("contact requests", { exact: true }).waitFor({ state: "detached" });
    await alice.page.getByText("requested", { exact: true }).waitFor({ state: "detached" });

    // Alice opens the conversation: the header shows the encryption once keys are exchanged.
    await sidebarEntry(alice, "bob").click();
    const toBob = alice.page.getByLabel("Message bob", { exact: true });
    await toBob.waitFor();
    const encrypted = alice.page.getByText("encrypted", { exact: true });
    await encrypted.waitFor({ timeout: 30_000 });
    assert.match(await tooltipOf(encrypted), /End-to-end encrypted/);
    assert.match(await tooltipOf(encrypted), /X25519 key exchange · ChaCha20-Poly1305 AEAD/);
    await alice.page.getByText("No messages yet. Say something.").waitFor();

    // A message Bob has not looked at is delivered; once he opens the conversation it is read.
    await toBob.fill("hello bob");
    await toBob.press("Enter");
    assert.equal(await toBob.inputValue(), "");
    const hello = await rowById(alice.page, "hello bob");
    await withTooltip(hello, "Delivered to peer").waitFor({ timeout: 30_000 });
    const unread = bob.page.getByLabel("1 unread", { exact: true }).first();
    await unread.waitFor();
    await sidebarEntry(bob, "alice").click();
    const toAlice = bob.page.getByLabel("Message alice", { exact: true });
    await messageRow(bob.page, "hello bob").waitFor();
    await withTooltip(hello, "Read by recipient").waitFor({ timeout: 30_000 });
    assert.equal(await bob.page.getByLabel(/ unread$/).count(), 0, "opening cleared the badge");

    // Bob typing shows on Alice's side until he sends.
    await toAlice.pressSequentially("the pineapple plan", { delay: 20 });
    const typing = alice.page.getByText("bob is typing...", { exact: true });
    await typing.waitFor();
    await toAlice.press("Enter");
    const plan = await rowById(alice.page, "the pineapple plan");
    await typing.waitFor({ state: "detached", timeout: 10_000 });

    // Later messages push the plan out of view.
    for (let i = 1; i <= 30; i += 1) {
      await toBob.fill(`filler message number ${i}`);
      await toBob.press("Enter");
    }
    const lastFiller = messageRow(alice.page, "filler message number 30");
    await withTooltip(lastFiller, "Read by recipient").waitFor({ timeout: 30_000 });

    // Alice replies to the plan: the reply bar, then the quote line on both sides.
    await rowAction(plan, "Reply to message");
    const replyBar = alice.page.getByText("Replying to", { exact: false });
    assert.match(await replyBar.textContent(), /bob: the pineapple plan/);
    await toBob.fill("sounds good");
    await toBob.press("Enter");
    await replyBar.waitFor({ state: "detached" });
    const reply = await rowById(alice.page, "sounds good");
    const replySeen = await rowById(bob.page, "sounds good");
    for (const row of [reply, replySeen]) {
      assert.match(await row.textContent(), /bob: the pineapple plan/);
    }

    // Alice edits her reply; Bob sees the new text marked as edited.
    await rowAction(reply, "Edit message");
    const editor = alice.page.getByRole("textbox", { name: "Edit message", exact: true });
    await editor.fill("sounds good, see you there");
    await alice.page.getByRole("button", { name: "save", exact: true }).click();
    await replySeen.getByText("sounds good, see you there").waitFor();
    await replySeen.getByText("(edited)", { exact: true }).waitFor();

    // Bob reacts with a thumbs up; the chip counts one on both sides.
    await rowAction(replySeen, "React to message");
    await bob.page.getByRole("button", { name: "React with 👍", exact: true }).click();
    for (const row of [reply, replySeen]) {
      await row.getByRole("button", { name: "👍 reaction (1)", exact: true }).waitFor();
    }

    // Alice deletes a message: gone on both sides.
    await toBob.fill("this one goes away");
    await toBob.press("Enter");
    await messageRow(bob.page, "this one goes away").waitFor();
    await rowAction(messageRow(alice.page, "this one goes away"), "Delete message");
    for (const person of [alice, bob]) {
      await messageRow(person.page, "this one goes away").waitFor({ state: "detached" });
    }

    // Search finds the plan and scrolls it into view.
    assert.equal(await isScrolledIntoView(plan), false, "the plan starts out of view");
    await alice.page.getByRole("button", { name: "Search messages", exact: true }).click();
    const search = alice.page.getByLabel("Search all messages", { exact: true });
    await search.fill("pineapple");
    const result = alice.page.getByRole("button").filter({ hasText: "pineapple" }).first();
    await result.waitFor({ timeout: 15_000 });
    await result.click();
    await search.waitFor({ state: "detached" });
    await waitUntil(
      () => isScrolledIntoView(plan),
      (shown) => shown,
      { what: "the found message scrolled into view", timeoutMs: 10_000 },
    );

    // While Alice reads back there, Bob's next message is delivered but not read: her list
    // stays put, offers the way down and counts it unread; going down reads it.
    await bob.page.getByLabel("Message alice", { exact: true }).fill("are you still there?");
    await bob.page.getByLabel("Message alice", { exact: true }).press("Enter");
    const question = await rowById(bob.page, "are you still there?");
    await withTooltip(question, "Delivered to peer").waitFor({ timeout: 30_000 });
    const scrollDown = alice.page.getByRole("button", { name: "Scroll to bottom", exact: true });
    await scrollDown.waitFor();
    await alice.page.getByLabel("1 unread", { exact: true }).first().waitFor();
    assert.equal(await isScrolledIntoView(plan), true, "the list stayed where Alice was reading");
    assert.equal(await withTooltip(question, "Read by recipient").count(), 0);
    await scrollDown.click();
    await withTooltip(question, "Read by recipient").waitFor({ timeout: 30_000 });
    await alice.page.getByLabel("1 unread", { exact: true }).waitFor({ state: "detached" });
    await scrollDown.waitFor({ state: "detached" });

    // Both sides compute the same safety number.
    const aliceSees = await shownSafetyNumber(alice, bob);
    const bobSees = await shownSafetyNumber(bob, alice);
    assert.equal(aliceSees.length, 4, `four lines: ${aliceSees}`);
    for (const line of aliceSees) assert.match(line, /^\d{5} \d{5} \d{5}$/);
    assert.deepEqual(bobSees, aliceSees);

    // Screenshots: both themes at 1000 px and 600 px. On the wide window the sidebar stays open
    // beside the conversation; narrowing the window closes it.
    const { page } = alice;
    for (const theme of ["light", "dark"]) {
      await page.setViewportSize({ width: 1000, height: 720 });
      await page.evaluate((value) => localStorage.setItem("hushlane:theme", value), theme);
      await page.reload();
      assert.equal(
        await page.evaluate(() => document.documentElement.classList.contains("dark")),
        theme === "dark",
      );
      await sidebarEntry(alice, "bob").click({ timeout: 30_000 });
      await messageRow(page, "sounds good, see you there").waitFor();
      await page.getByRole("button", { name: "Collapse sidebar", exact: true }).waitFor();
      await screenshot(page, `main-screen-${theme}-1000`);

      // Narrowing the window with the conversation open closes the sidebar for it.
      await page.setViewportSize({ width: 600, height: 720 });
      await page.getByRole("button", { name: "Open sidebar", exact: true }).waitFor();
      await toBob.waitFor();
      // The sidebar slides away; the conversation then has the whole width.
      await waitUntil(
        async () => (await page.getByRole("main").boundingBox())?.x,
        (x) => x === 0,
        { what: "the conversation pane at the left edge" },
      );
      await screenshot(page, `main-screen-${theme}-600`);
    }
  },
);
