// Trust on the wire, end to end: people on the shipped page's main screen, each with a real
// hushlane-serve and headless Chromium, linked through a relay node written for the test
// (e2e/lib/hostileRelay.mjs).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import { honestRouting, startHostileRelay } from "../lib/hostileRelay.mjs";
import { bridgeCalls, startPerson } from "../lib/mainScreen.mjs";
import { waitUntil } from "../lib/processes.mjs";

const peer8 = (peerId) => `${peerId.slice(0, 8)}...`;
const linesWith = (person, text) => person.consoleLines.filter((line) => line.includes(text));

async function invoke(person, cmd, args = {}) {
  const [result] = await bridgeCalls(person.page, [{ cmd, args }]);
  return result;
}

const ownKey = (person) => invoke(person, "get_x25519_public_key");
const pinnedKey = (person, peerId) =>
  invoke(person, "db_get_known_key", { peerId }).then((row) => row?.x25519Public ?? null);

/** Waits until `person` has logged a data channel opening with `peerId` `count` times. */
function linkOpened(person, peerId, count = 1) {
  return waitUntil(
    async () => linesWith(person, `data channel open with ${peer8(peerId)}`).length,
    (opened) => opened >= count,
    { what: `${person.label}'s link to ${peer8(peerId)} (#${count})`, timeoutMs: 30_000 },
  );
}

describe("trust on the wire", () => {
  let node;
  let alice;
  let bob;

  before(async () => {
    node = await startHostileRelay();
    [alice, bob] = await Promise.all([
      startPerson("alice", node.url),
      startPerson("bob", node.url),
    ]);
  });
  after(cleanupAll);

  test(
    "through the test node routing honestly, two people link and pin each other's keys",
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
      }
    },
  );
});
