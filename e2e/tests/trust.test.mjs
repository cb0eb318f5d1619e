// Trust on the wire, end to end: people on the shipped page's main screen, each with a real
// hushlane-serve and headless Chromium, linked through a relay node written for the test that
// lies (e2e/lib/hostileRelay.mjs) and, for comparison, through our own relay node. Whatever the
// lying node does, nothing it forges is accepted, the links it tampers with end unproven and the
// person sees "Connection not verified" on the conversation; honest links are proven at once.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import { honestRouting, relabelling, startHostileRelay } from "../lib/hostileRelay.mjs";
import { nodeInTheMiddle } from "../lib/linkInTheMiddle.mjs";
import { bridgeCalls, messageRow, startPerson } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";

const WARNING = "Connection not verified";

const peer8 = (peerId) => `${peerId.slice(0, 8)}...`;
const linesWith = (person, text) => person.consoleLines.filter((line) => line.includes(text));

/** Stamps every console line of the page with the time it was written (for the proof delay). */
function stampConsoleLines() {
  window.__stampedLines = [];
  for (const level of ["debug", "log", "info", "warn", "error"]) {
    const write = console[level].bind(console);
    console[level] = (...args) => {
      window.__stampedLines.push([Date.now(), args.map(String).join(" ")]);
      write(...args);
    };
  }
}

async function invoke(person, cmd, args = {}) {
  const [result] = await bridgeCalls(person.page, [{ cmd, args }]);
  return result;
}

const ownKey = (person) => invoke(person, "get_x25519_public_key");
const pinnedKey = (person, peerId) =>
  invoke(person, "db_get_known_key", { peerId }).then((row) => row?.x25519Public ?? null);

/** The page's counters, as the page saves them when it is hidden. */
function metricsOf(person) {
  return person.page.evaluate(() => {
    window.dispatchEvent(new Event("pagehide"));
    return Object.fromEntries(JSON.parse(localStorage.getItem("hushlane:metrics") ?? "[]"));
  });
}

/** Waits until `person` has logged a data channel opening with `peerId` `count` times. */
function linkOpened(person, peerId, count = 1) {
  return waitUntil(
    async () => linesWith(person, `data channel open with ${peer8(peerId)}`).length,
    (opened) => opened >= count,
    { what: `${person.label}'s link to ${peer8(peerId)} (#${count})`, timeoutMs: 30_000 },
  );
}

/** Waits until the page's link-proof counters reach at least `wanted` ({ name: count }). */
function countersReach(person, wanted) {
  return waitUntil(
    () => metricsOf(person),
    (counts) => Object.entries(wanted).every(([name, count]) => (counts[name] ?? 0) >= count),
    { what: `${person.label}'s counters ${JSON.stringify(wanted)}`, timeoutMs: 30_000 },
  );
}

/** Opens the conversation with the peer named `name` from the sidebar. */
async function openConversation(person, name) {
  await person.page.getByText(name, { exact: true }).first().click();
  await person.page.getByLabel(`Message ${name}`, { exact: true }).waitFor();
}

const warningOf = (person) => person.page.getByRole("alert").filter({ hasText: WARNING });

/** The conversation with `name` shows the warning. */
async function seesWarning(person, name) {
  await openConversation(person, name);
  await warningOf(person).waitFor({ timeout: 30_000 });
  assert.equal((await warningOf(person).textContent()).trim(), WARNING);
}

describe("trust on the wire", () => {
  let node;
  let honestNode;
  let alice;
  let bob;
  let carol;
  let dave;

  before(async () => {
    node = await startHostileRelay();
    honestNode = await startRelay();
    [alice, bob, carol, dave] = await Promise.all([
      startPerson("alice", node.url),
      startPerson("bob", node.url),
      startPerson("carol", honestNode.url, { initScript: stampConsoleLines }),
      startPerson("dave", honestNode.url, { initScript: stampConsoleLines }),
    ]);
  });
  after(cleanupAll);

  test(
    "through our relay node every link is proven and no warning shows",
    { timeout: 120_000 },
    async (t) => {
      for (const [person, other] of [
        [carol, dave],
        [dave, carol],
      ]) {
        await linkOpened(person, other.peerId);
        await countersReach(person, { "links.proven": 1 });
        const delay = await person.page.evaluate((peer) => {
          const lines = window.__stampedLines;
          const opened = lines.find(([, text]) => text.includes(`data channel open with ${peer}`));
          const proven = lines.find(([, text]) => text.includes(`link to ${peer} proven`));
          return opened && proven ? proven[0] - opened[0] : null;
        }, peer8(other.peerId));
        t.diagnostic(`${person.label}: link proven ${delay} ms after it opened`);
        assert.ok(delay !== null && delay >= 0, `${person.label} logged the open and the proof`);
        // The delay is reported, not asserted: times belong to the benchmarks.
        await openConversation(person, other.label);
        const counts = await metricsOf(person);
        assert.equal(counts["links.unproven"] ?? 0, 0);
        assert.equal(await warningOf(person).count(), 0);
      }
    },
  );

  test(
    "through the test node routing honestly, two people link, pin keys and prove the link",
    { timeout: 120_000 },
    async () => {
      node.setPolicy(honestRouting());
      await linkOpened(alice, bob.peerId);
      await linkOpened(bob, alice.peerId);
      // Each answered a challenge of the node's own choosing.
      for (const person of [alice, bob]) assert.equal(node.answers(person.peerId).length, 1);
      // The offer came from the greater peer ID and was routed with its real sender.
      const offers = node.signals.filter((signal) => signal.payload.type === "offer");
      const [greater, lesser] = alice.peerId > bob.peerId ? [alice, bob] : [bob, alice];
      assert.deepEqual(
        offers.map(({ fromPeerId, targetPeerId }) => [fromPeerId, targetPeerId]),
        [[greater.peerId, lesser.peerId]],
      );
      for (const [person, other] of [
        [alice, bob],
        [bob, alice],
      ]) {
        const key = await ownKey(other);
        await waitUntil(
          () => pinnedKey(person, other.peerId),
          (pinned) => pinned === key,
          {
            what: `${person.label} pinning ${other.label}'s key`,
          },
        );
        await countersReach(person, { "links.proven": 1 });
        await openConversation(person, other.label);
        assert.equal(await warningOf(person).count(), 0);
      }
    },
  );

  test(
    "a node in the middle of the link: unproven on both sides, chats sealed, its forged key exchange refused",
    { timeout: 180_000 },
    async (t) => {
      const aliceKey = await ownKey(alice);
      const bobKey = await ownKey(bob);
      // The node asks Alice to sign her contact's X25519 key as its challenge.
      node.dropLinks();
      node.nextChallenge(alice.peerId, bobKey);
      node.reconnect(alice.peerId);
      const answer = await waitUntil(
        async () => node.answers(alice.peerId).find((entry) => entry.nonce === bobKey),
        Boolean,
        { what: "alice answering the planted challenge" },
      );
      // Her answer is no key-exchange signature, in either form.
      for (const sigv of [undefined, 1, 2]) {
        const valid = await invoke(bob, "verify_key_exchange", {
          senderEd25519PubHex: alice.peerId,
          x25519PublicHex: bobKey,
          signatureHex: answer.signature,
          ...(sigv === undefined ? {} : { sigv }),
        });
        assert.equal(
          valid,
          false,
          `the challenge answer verified as a key exchange (sigv ${sigv})`,
        );
      }

      const before = Object.fromEntries(
        await Promise.all([alice, bob].map(async (p) => [p.label, await metricsOf(p)])),
      );
      const middle = nodeInTheMiddle({ a: alice.peerId, b: bob.peerId });
      t.after(() => middle.close());
      node.setPolicy(middle);
      node.showPeers();
      await linkOpened(alice, bob.peerId, 2);
      await linkOpened(bob, alice.peerId, 2);
      const [session] = middle.sessions;
      assert.ok(session && !session.error, JSON.stringify(session?.error));
      // The node's DTLS keys are not the peers'.
      assert.notDeepEqual(session.fingerprints.nodeToOfferer, session.fingerprints.answerer);
      assert.notDeepEqual(session.fingerprints.nodeToAnswerer, session.fingerprints.offerer);

      for (const person of [alice, bob]) {
        const old = before[person.label];
        await countersReach(person, {
          "links.unproven": (old["links.unproven"] ?? 0) + 1,
          "links.proof_failed": (old["links.proof_failed"] ?? 0) + 1,
        });
        assert.equal((await metricsOf(person))["links.proven"] ?? 0, old["links.proven"] ?? 0);
      }
      // Both relayed link-proof frames, and each peer refused what came through.
      const relayed = [...session.toOfferer.received, ...session.toAnswerer.received];
      assert.ok(relayed.some((text) => JSON.parse(text).type === "link-proof"));

      // The node forges Alice's key exchange to Bob with her challenge answer, in both forms.
      const rejectedBefore = (await metricsOf(bob))["crypto.key_exchange_rejected"] ?? 0;
      const toBob = session.offerer === bob.peerId ? session.toOfferer : session.toAnswerer;
      for (const sigv of [undefined, 2]) {
        toBob.send(
          JSON.stringify({
            type: "key-exchange",
            v: 1,
            x25519PublicKey: bobKey,
            signature: answer.signature,
            appVersion: "0.4.8",
            ...(sigv === undefined ? {} : { sigv }),
          }),
        );
      }
      await waitUntil(
        async () => (await metricsOf(bob))["crypto.key_exchange_rejected"] ?? 0,
        (rejected) => rejected >= rejectedBefore + 2,
        { what: "bob refusing both forged key exchanges" },
      );
      assert.equal(
        await pinnedKey(bob, alice.peerId),
        aliceKey,
        "bob's pin for alice is unchanged",
      );

      // Chats still flow, sealed: the node relays only ciphertext.
      const secret = "meet me by the old mill at noon";
      await seesWarning(alice, "bob");
      const composer = alice.page.getByLabel("Message bob", { exact: true });
      await composer.fill(secret);
      await composer.press("Enter");
      await seesWarning(bob, "alice");
      await messageRow(bob.page, secret).waitFor({ timeout: 30_000 });
      const frames = [...session.toOfferer.received, ...session.toAnswerer.received];
      const chats = frames.map((text) => JSON.parse(text)).filter((frame) => frame.type === "chat");
      assert.ok(chats.length >= 1, "the chat went through the node");
      for (const chat of chats) assert.equal(chat.message?.encrypted, true);
      assert.equal(
        frames.some((text) => text.includes("old mill")),
        false,
        "the node never saw the text",
      );
    },
  );

  test(
    "a node relabelling a link with a third peer's ID: unproven, no key pinned, warning shown",
    { timeout: 120_000 },
    async () => {
      // Choose who is shown as whom so that exactly one side makes the offer.
      const [lower, higher] = alice.peerId < bob.peerId ? [alice, bob] : [bob, alice];
      let roles = null;
      for (const victim of [alice, bob]) {
        for (const third of [carol, dave]) {
          if (!roles && victim.peerId > third.peerId) {
            roles = {
              victim,
              attacker: victim === alice ? bob : alice,
              third,
              attackerSeesVictim: false,
            };
          }
        }
      }
      roles ??= { victim: lower, attacker: higher, third: carol, attackerSeesVictim: true };
      const { victim, attacker, third } = roles;
      // The third peer is on our relay node, never on the test node: whoever answers is not it.
      assert.equal(node.isOnline(third.peerId), false);
      const before = await metricsOf(victim);

      node.dropLinks();
      node.setPolicy(
        relabelling({
          victim: victim.peerId,
          attacker: attacker.peerId,
          shownAs: { peerId: third.peerId, displayName: third.label },
          attackerSeesVictim: roles.attackerSeesVictim,
        }),
      );
      node.showPeers();
      await linkOpened(victim, third.peerId);
      // The attacker's proof and key exchange do not verify under the third peer's ID.
      await countersReach(victim, {
        "links.unproven": (before["links.unproven"] ?? 0) + 1,
        "links.proof_failed": (before["links.proof_failed"] ?? 0) + 1,
        "crypto.key_exchange_rejected": (before["crypto.key_exchange_rejected"] ?? 0) + 1,
      });
      await seesWarning(victim, third.label);
      assert.equal(await pinnedKey(victim, third.peerId), null, "no key pinned for the third peer");
      assert.equal((await metricsOf(victim))["links.proven"] ?? 0, before["links.proven"] ?? 0);
    },
  );
});
