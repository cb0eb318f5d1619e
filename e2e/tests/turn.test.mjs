// TURN through a local coturn started by the test in shared-secret mode: with the page's ICE
// transport policy limited to relays, a link only opens through TURN, with the credentials the
// relay node hands out; once they are past their lifetime coturn refuses them.
import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import { findProgram, startTurn, turnSecretFile } from "../lib/clusterServices.mjs";
import { buildMessagingPage, Person } from "../lib/messaging-clients.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";

const turnserver = findProgram("turnserver");
const skip = turnserver ? false : "turnserver (coturn) is not installed: TURN e2e skipped";

afterEach(cleanupAll);
after(cleanupAll);
before(async () => {
  if (!skip) await buildMessagingPage();
});

const RELAY_ONLY = { iceTransportPolicy: "relay" };

/** A relay node handing out credentials for a fresh coturn, and two people on it. */
async function setUp(relayArgs = []) {
  const { file, secret } = await turnSecretFile();
  const turn = await startTurn(turnserver, secret);
  const relay = await startRelay({
    args: ["--turn-url", turn.url, "--turn-secret-file", file, ...relayArgs],
  });
  const alice = new Person("alice", relay.url);
  const bob = new Person("bob", relay.url);
  await Promise.all([alice.launch(), bob.launch()]);
  await Promise.all([alice.createIdentity(), bob.createIdentity()]);
  return { turn, alice, bob };
}

/** The TURN entry the relay gave this person, once it has. */
function turnEntry(person) {
  return person.until(
    () =>
      window.hushlaneTest.app.session.iceServers
        .configuration()
        .iceServers?.find((entry) => entry.username),
    undefined,
    "a TURN entry in ice-servers",
  );
}

const linkOpen = (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen() ?? false;

test(
  "with ICE limited to relays the link opens through coturn and a message flows",
  { skip, timeout: 120_000 },
  async () => {
    const { alice, bob } = await setUp();
    await Promise.all([alice.start(RELAY_ONLY), bob.start(RELAY_ONLY)]);
    const entry = await turnEntry(alice);
    assert.match(entry.username, new RegExp(`^\\d+:${alice.peerId}$`));

    await alice.until(linkOpen, bob.peerId, "link to bob");
    await bob.until(linkOpen, alice.peerId, "link to alice");
    // The pair the browser chose joins two relayed candidates: the data flows through coturn.
    const pair = await alice.call(async (peer) => {
      const stats = await window.hushlaneTest.app.session.connMgr.get(peer).pc.getStats();
      let selected;
      stats.forEach((report) => {
        if (report.type === "transport" && report.selectedCandidatePairId) {
          selected = stats.get(report.selectedCandidatePairId);
        }
      });
      return {
        local: stats.get(selected.localCandidateId).candidateType,
        remote: stats.get(selected.remoteCandidateId).candidateType,
      };
    }, bob.peerId);
    assert.deepEqual(pair, { local: "relay", remote: "relay" });

    const id = await alice.call(async (peer) => {
      const { messaging, stores, session } = window.hushlaneTest.app;
      await messaging.sendChatMessage(peer, "through the TURN server");
      const conversation = stores.messages.getConversation(session.localPeerId, peer);
      return conversation[conversation.length - 1].id;
    }, bob.peerId);
    await bob.until(
      (messageId) => window.hushlaneTest.app.stores.messages.getMessage(messageId),
      id,
      "the message",
    );
  },
);

test(
  "a credential past its lifetime is refused by coturn, so no link opens through TURN",
  { skip, timeout: 120_000 },
  async () => {
    const { turn, alice, bob } = await setUp(["--turn-lifetime", "1s"]);
    await alice.start(RELAY_ONLY);
    const entry = await turnEntry(alice);
    const expiry = Number(entry.username.split(":")[0]);
    // Alice's credential expires before anyone is there to link with.
    await new Promise((resolve) =>
      setTimeout(resolve, Math.max(0, expiry * 1000 - Date.now()) + 1500),
    );
    await bob.start(RELAY_ONLY);

    // Alice's allocation is refused as unauthorised (coturn logs the user name it refused)...
    await waitUntil(
      async () => turn.output(),
      (text) =>
        text.split("\n").some((line) => line.includes(entry.username) && /\b401\b/.test(line)),
      { what: "coturn refusing alice's expired credential", timeoutMs: 30_000 },
    );
    // ...and with no relayed candidate of her own, no link opens.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.equal(await alice.call(linkOpen, bob.peerId), false);
    assert.equal(await bob.call(linkOpen, alice.peerId), false);
  },
);
