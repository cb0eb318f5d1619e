// A group of three through the shipped page: created with the sidebar's form, one message from
// each reaching the other two under the group key (ciphertext in every database file), history
// found by a member whose page was closed, a removal with a new key the removed member cannot
// use, and a member leaving. axe-core checks the group view with its member list and the leave
// question open, in both themes; a screenshot shows the member list open.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { after, test } from "node:test";
import { checkScreen, setTheme } from "../lib/axe.mjs";
import { screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import { bridgeCalls, messageRow, startPerson } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";

after(cleanupAll);

const GROUP = "ferns";
const WAIT = { timeout: 60_000 };

/** Rows of `sql` run read-only on the person's database file, as JSON objects. */
function query(person, sql) {
  const run = spawnSync(
    "sqlite3",
    ["-readonly", "-json", path.join(person.serve.dataDir, "hushlane.db"), sql],
    { encoding: "utf8" },
  );
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr}`);
  return run.stdout.trim() === "" ? [] : JSON.parse(run.stdout);
}

/** The group's messages as stored in the person's database file. */
function storedMessages(person, groupId) {
  return query(
    person,
    `SELECT id, body, encrypted FROM messages WHERE recipient_peer_id = '${groupId}' ORDER BY id`,
  );
}

const sidebar = (person) => person.page.getByRole("navigation", { name: "Sidebar" });
const groupView = (person) => person.page.getByRole("region", { name: `Group ${GROUP}` });

async function openGroup(person) {
  await sidebar(person).getByText(GROUP, { exact: true }).click(WAIT);
  await groupView(person).waitFor();
}

async function send(person, text) {
  const composer = groupView(person).getByLabel(`Message ${GROUP}`, { exact: true });
  await composer.fill(text);
  await composer.press("Enter");
}

/** Opens the member list (if closed) and answers the member names it shows. */
async function memberNames(person) {
  const toggle = groupView(person).getByRole("button", { name: "Toggle member list" });
  if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
  const list = groupView(person).getByRole("region", { name: "Members" });
  await list.waitFor();
  return list.locator(".group-members__name").allTextContents();
}

/** Whether any of the sealed group keys the person's database holds opens `ciphertextHex`. */
async function storedKeysOpen(person, groupId, ciphertextHex) {
  const sealed = query(
    person,
    `SELECT symmetric_key AS k FROM group_keys WHERE group_id = '${groupId}'
     UNION ALL SELECT symmetric_key FROM group_earlier_keys WHERE group_id = '${groupId}'`,
  ).map((row) => row.k);
  assert.ok(sealed.length > 0, `${person.label} holds no key of the group`);
  const keys = await bridgeCalls(
    person.page,
    sealed.map((ciphertextHex) => ({ cmd: "decrypt_at_rest", args: { ciphertextHex } })),
  );
  for (const keyHex of keys) {
    try {
      await bridgeCalls(person.page, [
        { cmd: "decrypt_group_message", args: { keyHex, ciphertextHex } },
      ]);
      return true;
    } catch {
      // Not this key.
    }
  }
  return false;
}

test(
  "three people: create, talk under the group key, catch up after a closed page, remove, leave",
  { timeout: 480_000 },
  async () => {
    const started = Date.now();
    const relay = await startRelay();
    const [alice, bob, carol] = await Promise.all(
      ["alice", "bob", "carol"].map((label) => startPerson(label, relay.url)),
    );
    const peopleStarted = Date.now();

    // Alice makes the group with the sidebar's form, by keyboard only: the name field has the
    // focus, Tab goes to the two peers' boxes, then "cancel" and "create".
    const { page, keyboard } = { page: alice.page, keyboard: alice.page.keyboard };
    await sidebar(alice).getByText("carol", { exact: true }).first().waitFor(WAIT);
    await page.getByRole("button", { name: "+ new group" }).focus();
    await keyboard.press("Enter");
    const form = page.getByRole("dialog", { name: "New group" });
    await keyboard.type(GROUP);
    for (const key of ["Tab", "Space", "Tab", "Space"]) await keyboard.press(key);
    for (const key of ["Tab", "Tab", "Enter"]) await keyboard.press(key);
    await form.waitFor({ state: "detached" });
    const [{ id: groupId }] = query(alice, `SELECT id FROM groups WHERE name = '${GROUP}'`);
    assert.match(groupId, /^[0-9A-Z]{26}$/);

    // One message from each reaches the other two; every header shows "encrypted".
    const people = [alice, bob, carol];
    for (const person of people) {
      await openGroup(person);
      await groupView(person).getByText("encrypted", { exact: true }).waitFor(WAIT);
    }
    for (const person of people) {
      const text = `hello from ${person.label}`;
      await send(person, text);
      for (const other of people.filter((p) => p !== person)) {
        await messageRow(other.page, text).waitFor(WAIT);
      }
    }
    for (const person of people) {
      const rows = storedMessages(person, groupId);
      assert.equal(rows.length, 3, `${person.label} stores three group messages`);
      for (const row of rows) {
        assert.equal(row.encrypted, 1);
        assert.match(row.body, /^[0-9a-f]+$/);
        assert.doesNotMatch(row.body, /hello/);
      }
    }

    // Carol's page is closed; Alice and Bob talk; she finds it all when she comes back.
    const carolContext = carol.page.context();
    await carol.page.close();
    await send(alice, "while carol is away");
    await messageRow(bob.page, "while carol is away").waitFor(WAIT);
    await send(bob, "she will read this later");
    await messageRow(alice.page, "she will read this later").waitFor(WAIT);
    carol.page = await carolContext.newPage();
    carol.page.setDefaultTimeout(30_000);
    await carol.page.goto(carol.serve.url);
    await openGroup(carol);
    await messageRow(carol.page, "while carol is away").waitFor(WAIT);
    await messageRow(carol.page, "she will read this later").waitFor(WAIT);

    // The creator removes Carol (the screenshot first, all three listed).
    assert.deepEqual((await memberNames(alice)).sort(), ["alice", "bob", "carol"]);
    // axe-core on the view (the pane only) with the member list and the leave question open.
    await groupView(alice).getByRole("button", { name: "Leave group", exact: true }).click();
    const findings = [];
    const axeStarted = Date.now();
    await checkScreen(page, "group view: members, leave question", findings, "main");
    const axeMs = Date.now() - axeStarted;
    await groupView(alice).getByRole("button", { name: "no", exact: true }).click();
    await setTheme(page, "light");
    await screenshot(page, "group-view-members");
    await groupView(alice).getByRole("button", { name: "Remove carol", exact: true }).click();
    await waitUntil(
      () => memberNames(alice),
      (names) => names.join() === "alice,bob",
      {
        what: "carol gone from alice's member list",
      },
    );
    await memberNames(bob);
    assert.equal(
      await groupView(bob)
        .getByRole("button", { name: /^Remove / })
        .count(),
      0,
    );
    await groupView(carol).getByText("You are no longer a member of this group.").waitFor(WAIT);

    // Later messages reach only those left, and Carol's stored keys do not open them.
    await send(alice, "after carol left us");
    await messageRow(bob.page, "after carol left us").waitFor(WAIT);
    await send(bob, "just the two of us");
    await messageRow(alice.page, "just the two of us").waitFor(WAIT);
    const later = storedMessages(alice, groupId).slice(-2);
    assert.equal(later.length, 2);
    const carolHolds = new Set(storedMessages(carol, groupId).map((row) => row.id));
    assert.equal(carolHolds.size, 5, "carol holds the five messages before her removal");
    for (const row of later) {
      assert.equal(carolHolds.has(row.id), false, `carol holds ${row.id}`);
      assert.equal(await storedKeysOpen(carol, groupId, row.body), false);
      assert.equal(await storedKeysOpen(bob, groupId, row.body), true);
    }
    assert.equal(
      await storedKeysOpen(carol, groupId, storedMessages(alice, groupId)[0].body),
      true,
      "carol's keys still open the history before the removal",
    );
    assert.equal(await messageRow(carol.page, "after carol left us").count(), 0);

    // Bob leaves: the group leaves his sidebar, his name Alice's member list.
    await memberNames(bob);
    await groupView(bob).getByRole("button", { name: "Leave group", exact: true }).click();
    await groupView(bob).getByRole("button", { name: "yes", exact: true }).click();
    await sidebar(bob).getByText(GROUP, { exact: true }).waitFor({ state: "detached" });
    await waitUntil(
      () => memberNames(alice),
      (names) => names.join() === "alice",
      {
        what: "bob gone from alice's member list",
      },
    );
    const failing = findings.filter(({ violations: found }) => found.length > 0);
    assert.deepEqual(failing, [], JSON.stringify(failing, null, 2));
    const seconds = (ms) => (ms / 1000).toFixed(1);
    console.log(
      `groups e2e: ${seconds(Date.now() - started)} s, of which starting the three people ` +
        `${seconds(peopleStarted - started)} s and axe-core ${seconds(axeMs)} s`,
    );
  },
);
