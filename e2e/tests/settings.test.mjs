// The settings screen of the shipped page, used by clicking and typing through a real relay node:
// a new display name reaches the peer, the theme and notification switches survive a reload, the
// node buttons, deleting all messages and all pinned keys, rotating the identity, and resetting
// it back to setup. Screenshots of the screen in both themes go to the build folder.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import { bridgeCalls, messageRow, startPerson, withTooltip } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { shownIdentity } from "../lib/screens.mjs";

after(cleanupAll);

const LEARNED_NODE = "wss://elsewhere.example";

/** Opens the settings screen from the sidebar and answers the section named `title`. */
async function openSettings(page) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("heading", { name: "settings", exact: true }).waitFor();
}

const section = (page, title) =>
  page.locator("section.settings-section").filter({
    has: page.getByRole("heading", { name: title, exact: true }),
  });

/** Reloads the page (the core keeps the identity loaded) and waits for the main screen. */
async function reload(page) {
  await page.reload();
  return shownIdentity(page);
}

test(
  "every setting changes what the page does, and what is stored survives a reload",
  { timeout: 180_000 },
  async () => {
    const relay = await startRelay();
    const alice = await startPerson("alice", relay.url);
    const bob = await startPerson("bob", relay.url);
    const { page } = alice;
    const sidebarEntry = (person, name) => person.page.getByText(name, { exact: true }).first();
    await sidebarEntry(alice, "bob").waitFor();
    await sidebarEntry(bob, "alice").waitFor();

    // Display name: refused when empty, then saved. The relay node keeps the name an identity
    // joined with, so bob sees the new one once alice has left and come back.
    await openSettings(page);
    const name = page.getByLabel("Display name", { exact: true });
    assert.equal(await name.inputValue(), "alice");
    await name.fill("   ");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await section(page, "Display Name").getByText("Name cannot be empty").waitFor();
    await name.fill("Alice Liddell");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await section(page, "Display Name").getByText("Saved", { exact: true }).waitFor();
    assert.equal((await shownIdentity(page)).displayName, "Alice Liddell");
    await page.goto("about:blank");
    await sidebarEntry(bob, "alice").waitFor({ state: "detached" });
    await page.goto(alice.serve.url);
    await shownIdentity(page);
    await sidebarEntry(bob, "Alice Liddell").waitFor();

    // A message to bob, delivered (so both sides also pinned each other's key).
    await sidebarEntry(alice, "bob").click();
    const toBob = page.getByLabel("Message bob", { exact: true });
    await toBob.fill("before the settings");
    await toBob.press("Enter");
    await withTooltip(messageRow(page, "before the settings"), "Delivered to peer").waitFor();

    await openSettings(page);
    // Theme, both notification switches, and a learned, preferred node the buttons forget.
    await page.getByRole("button", { name: "Switch to light", exact: true }).click();
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains("dark")),
      false,
    );
    await screenshot(page, "settings-light");
    await page.getByRole("checkbox", { name: "Desktop notifications" }).uncheck();
    await page.getByRole("checkbox", { name: "Notification sounds" }).uncheck();
    await page.evaluate((url) => {
      localStorage.setItem("hushlane:known-servers", JSON.stringify([url]));
      localStorage.setItem("hushlane:preferred-server", url);
    }, LEARNED_NODE);

    await reload(page);
    await openSettings(page);
    assert.equal(
      await page.getByLabel("Display name", { exact: true }).inputValue(),
      "Alice Liddell",
    );
    assert.equal(
      await page.evaluate(() => document.documentElement.classList.contains("dark")),
      false,
    );
    await page.getByRole("button", { name: "Switch to dark", exact: true }).waitFor();
    assert.equal(
      await page.getByRole("checkbox", { name: "Desktop notifications" }).isChecked(),
      false,
    );
    assert.equal(
      await page.getByRole("checkbox", { name: "Notification sounds" }).isChecked(),
      false,
    );
    const nodes = section(page, "Discovery Nodes");
    await nodes.getByText(`${LEARNED_NODE} (preferred)`).waitFor();
    await nodes.getByRole("button", { name: "Reset to primary" }).click();
    await nodes.getByText(LEARNED_NODE).waitFor({ state: "detached" });
    await nodes.getByRole("button", { name: "Clear preference" }).click();
    assert.equal(await nodes.getByRole("button").count(), 0, "nothing left to reset or clear");
    assert.deepEqual(
      await page.evaluate(() => [
        localStorage.getItem("hushlane:known-servers"),
        localStorage.getItem("hushlane:preferred-server"),
      ]),
      [null, null],
    );
    await page.getByRole("button", { name: "Switch to dark", exact: true }).click();
    await screenshot(page, "settings-dark");

    // Deleting all messages empties the store and the database, also after a reload; with bob
    // gone, his only trace was the conversation, so his entry leaves the sidebar. Bob leaves
    // first: the history exchange with a peer that still holds the messages brings them back.
    const storedMessages = async () =>
      (await bridgeCalls(page, [{ cmd: "db_get_all_messages" }]))[0].length;
    await bob.page.goto("about:blank");
    await sidebarEntry(alice, "bob").waitFor();
    assert.equal(await storedMessages(), 1);
    const clearMessages = section(page, "Clear Messages");
    await clearMessages.getByRole("button", { name: "Delete all messages" }).click();
    await clearMessages.getByText("Permanently delete all chat history.").waitFor();
    await clearMessages.getByRole("button", { name: "Confirm", exact: true }).click();
    await clearMessages.getByRole("button", { name: "Delete all messages" }).waitFor();
    await sidebarEntry(alice, "bob").waitFor({ state: "detached" });
    assert.equal(await storedMessages(), 0);
    await reload(page);
    assert.equal(await storedMessages(), 0);

    // Deleting all known keys empties the pinned keys.
    assert.ok((await bridgeCalls(page, [{ cmd: "db_get_all_known_keys" }]))[0].length > 0);
    await openSettings(page);
    const danger = section(page, "Danger Zone");
    await danger.getByRole("button", { name: "Delete all known keys" }).click();
    await danger.getByRole("button", { name: "Confirm", exact: true }).click();
    await danger.getByRole("button", { name: "Delete all known keys" }).waitFor();
    assert.deepEqual((await bridgeCalls(page, [{ cmd: "db_get_all_known_keys" }]))[0], []);

    // Rotation: the form's check first, then the page reloads under a new peer ID.
    await page.getByRole("button", { name: "Rotate keypair", exact: true }).click();
    await page.getByLabel("Current password", { exact: true }).fill("alice main screen password");
    await page.getByLabel("New username", { exact: true }).fill("alice2");
    await page.getByLabel("New password", { exact: true }).fill("alice rotated password");
    await page.getByLabel("Confirm new password", { exact: true }).fill("alice rotated passw0rd");
    await page.getByRole("button", { name: "Confirm rotation", exact: true }).click();
    await section(page, "Rotate Identity").getByText("Passwords do not match").waitFor();
    await page.getByLabel("Confirm new password", { exact: true }).fill("alice rotated password");
    await page.getByRole("button", { name: "Confirm rotation", exact: true }).click();
    await page.waitForEvent("load");
    const rotated = await shownIdentity(page);
    assert.notEqual(rotated.peerId, alice.peerId);
    await openSettings(page);
    await section(page, "Identity").getByText(rotated.peerId).waitFor();

    // Reset: back to setup.
    await danger.getByRole("button", { name: "Reset identity" }).click();
    await danger.getByText("Delete your identity and return to setup.", { exact: false }).waitFor();
    await danger.getByRole("button", { name: "Confirm reset", exact: true }).click();
    await page.getByRole("button", { name: "Enter", exact: true }).waitFor();
  },
);
