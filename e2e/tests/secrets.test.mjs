// Secrets stay out of every log: two people create identities, become contacts, exchange, edit
// and read encrypted messages, and one of them restarts her core and unlocks it again, all
// through the shipped page with a relay node at debug level. Then everything written meanwhile
// (each core's output, each page's console, the relay's output) is searched for the passwords,
// the identity secrets in hex and every message body sent; none may appear.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, test } from "node:test";
import { ed25519 } from "@noble/curves/ed25519";
import { argon2id } from "@noble/hashes/argon2";
import { cleanupAll } from "../lib/cleanup.mjs";
import { messageRow, rowAction, startPerson, withTooltip } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { shownIdentity } from "../lib/screens.mjs";
import { startServe } from "../lib/serve.mjs";

after(cleanupAll);

/** The password startPerson gives each person. */
const passwordOf = (label) => `${label} main screen password`;

/**
 * The identity secrets that follow from a username and password: the seed (Argon2id with the
 * identity's fixed parameters, salt "hushlane:" and the username) and the X25519 secret (the
 * first half of SHA-512 of the seed). The seed's Ed25519 public key must be the peer ID, which
 * shows these are the secrets the core holds.
 */
function identitySecrets(label, peerId) {
  const seed = argon2id(new TextEncoder().encode(passwordOf(label)), `hushlane:${label}`, {
    t: 2,
    m: 19456,
    p: 1,
    dkLen: 32,
  });
  assert.equal(Buffer.from(ed25519.getPublicKey(seed)).toString("hex"), peerId);
  const x25519Secret = createHash("sha512").update(seed).digest().subarray(0, 32);
  return [Buffer.from(seed).toString("hex"), x25519Secret.toString("hex")];
}

/**
 * Keeps a copy of every console call of the page with its arguments in full (objects as JSON),
 * since the console event's text shows objects only in part.
 */
function recordConsole() {
  window.__fullConsole = [];
  for (const level of ["debug", "log", "info", "warn", "error"]) {
    const write = console[level].bind(console);
    console[level] = (...args) => {
      const shown = args.map((arg) => {
        if (typeof arg === "string") return arg;
        if (arg instanceof Error) return `${arg.message}\n${arg.stack ?? ""}`;
        try {
          return JSON.stringify(arg);
        } catch {
          return String(arg);
        }
      });
      window.__fullConsole.push(`${level}: ${shown.join(" ")}`);
      write(...args);
    };
  }
}

async function pageLogs(person) {
  const full = await person.page.evaluate(() => window.__fullConsole ?? []);
  return [...person.consoleLines, ...full].join("\n");
}

const sidebarEntry = (person, name) => person.page.getByText(name, { exact: true }).first();

async function send(person, name, text) {
  const composer = person.page.getByLabel(`Message ${name}`, { exact: true });
  await composer.fill(text);
  await composer.press("Enter");
}

test(
  "no password, identity secret or message body appears in the core, page or relay logs",
  { timeout: 420_000 },
  async () => {
    const relay = await startRelay();
    const alice = await startPerson("alice", relay.url, { initScript: recordConsole });
    const bob = await startPerson("bob", relay.url, { initScript: recordConsole });
    const bodies = [
      "the heron leaves at dawn 5d1c",
      "bring the copper key e90a",
      "the heron leaves at noon 77b2",
      "ferns under the third bridge 0c4f",
    ];

    // Contacts: Alice asks by peer ID, Bob accepts.
    await sidebarEntry(alice, "bob").waitFor({ timeout: 30_000 });
    await alice.page.getByRole("button", { name: "Add contact", exact: true }).first().click();
    const dialog = alice.page.getByRole("dialog");
    await dialog.getByLabel("Peer ID", { exact: true }).fill(bob.peerId);
    await dialog.getByRole("button", { name: "Send Request", exact: true }).click();
    await bob.page.getByRole("button", { name: "accept", exact: true }).click({ timeout: 30_000 });

    // An encrypted conversation: a message, a reply, an edit, all read on the other side.
    await sidebarEntry(alice, "bob").click();
    await alice.page.getByText("encrypted", { exact: true }).waitFor({ timeout: 30_000 });
    await send(alice, "bob", bodies[0]);
    await sidebarEntry(bob, "alice").click();
    await messageRow(bob.page, bodies[0]).waitFor({ timeout: 30_000 });
    await send(bob, "alice", bodies[1]);
    await messageRow(alice.page, bodies[1]).waitFor({ timeout: 30_000 });
    await rowAction(messageRow(alice.page, bodies[0]), "Edit message");
    const editor = alice.page.getByRole("textbox", { name: "Edit message", exact: true });
    await editor.fill(bodies[2]);
    await editor.press("Enter");
    await messageRow(bob.page, bodies[2]).waitFor({ timeout: 30_000 });

    // Alice's core restarts and she unlocks it with her password; then she writes once more.
    // (Her page's full console record starts afresh with the new document: keep the old one.)
    const aliceFirstPage = await pageLogs(alice);
    await alice.serve.stop();
    const restarted = await startServe(alice.serve.dataDir, { relayUrl: relay.url });
    await alice.page.goto(restarted.url);
    await alice.page.getByLabel("Password", { exact: true }).fill(passwordOf("alice"));
    await alice.page.getByRole("button", { name: "Unlock", exact: true }).click();
    assert.equal((await shownIdentity(alice.page)).peerId, alice.peerId);
    await sidebarEntry(alice, "bob").click();
    await alice.page.getByText("encrypted", { exact: true }).waitFor({ timeout: 30_000 });
    await send(alice, "bob", bodies[3]);
    await withTooltip(messageRow(alice.page, bodies[3]), "Read by recipient").waitFor({
      timeout: 30_000,
    });

    const secrets = [
      ["alice's password", passwordOf("alice")],
      ["bob's password", passwordOf("bob")],
      ...identitySecrets("alice", alice.peerId).map((hex, i) => [`alice's secret key ${i}`, hex]),
      ...identitySecrets("bob", bob.peerId).map((hex, i) => [`bob's secret key ${i}`, hex]),
      ...bodies.map((body, i) => [`message body ${i}`, body]),
    ];
    const logs = [
      ["relay", relay.output()],
      ["alice's first core", alice.serve.output()],
      ["alice's second core", restarted.output()],
      ["bob's core", bob.serve.output()],
      ["alice's page", `${aliceFirstPage}\n${await pageLogs(alice)}`],
      ["bob's page", await pageLogs(bob)],
    ];
    // The logs are not empty: the search below looks at what was really written.
    for (const [where, text] of logs) assert.ok(text.length > 0, `${where} wrote nothing`);
    assert.match(logs[0][1], new RegExp(alice.peerId.slice(0, 8)), "the relay logged the peers");
    const found = [];
    for (const [where, text] of logs) {
      const lower = text.toLowerCase();
      for (const [what, secret] of secrets) {
        if (lower.includes(secret.toLowerCase())) found.push(`${what} in ${where}`);
      }
    }
    assert.deepEqual(found, []);
  },
);
