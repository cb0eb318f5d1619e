// Runs against the end-to-end build of the page (network API on window); must be imported first.
import "../lib/networkEnv.mjs";
import assert from "node:assert/strict";
import { afterEach, before, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import { buildNetworkPage } from "../lib/networkBuild.mjs";
import { startNetworkUser, waitForMesh } from "../lib/networkClients.mjs";
import { waitUntil } from "../lib/processes.mjs";
import { federationSecret, startRelay } from "../lib/networkRelay.mjs";

before(() => buildNetworkPage(), { timeout: 180_000 });
afterEach(cleanupAll);

const peer8 = (peerId) => `${peerId.slice(0, 8)}...`;
const linesWith = (user, text) => user.consoleLines.filter((line) => line.includes(text));

test("two clients link through one relay, and the greater peer ID makes the offer", { timeout: 180_000 }, async () => {
  const relay = await startRelay();
  const alice = await startNetworkUser("alice", relay.url);
  const bob = await startNetworkUser("bob", relay.url);

  await waitForMesh([alice, bob], { timeoutMs: 15_000 });
  const [greater, lesser] = alice.peerId > bob.peerId ? [alice, bob] : [bob, alice];
  const greaterState = await greater.state();
  const lesserState = await lesser.state();
  assert.equal(greaterState.offersSent[lesser.peerId], 1);
  assert.equal(lesserState.offersSent[greater.peerId] ?? 0, 0);
  for (const user of [alice, bob]) {
    const state = await user.state();
    assert.equal(state.connected, true);
    assert.equal(state.connectedServerUrl, relay.url);
    assert.equal(linesWith(user, "[webrtc] data channel open with").length, 1);
  }
  // The relay saw both identities proven: each is listed to the other.
  assert.deepEqual((await alice.state()).peers, [bob.peerId]);
});

test("three clients form a mesh; a killed link is retried with a new channel", { timeout: 240_000 }, async () => {
  const relay = await startRelay();
  const users = [];
  for (const label of ["carol", "dave", "erin"]) users.push(await startNetworkUser(label, relay.url));
  await waitForMesh(users, { timeoutMs: 20_000 });
  const [first, second, third] = users;
  const offersBefore =
    ((await first.state()).offersSent[second.peerId] ?? 0) +
    ((await second.state()).offersSent[first.peerId] ?? 0);

  assert.equal(await first.call("killLink", second.peerId), true);

  // Both ends see the channel close and schedule a retry; a new channel opens within seconds.
  await waitUntil(
    async () => linesWith(first, `data channel closed with ${peer8(second.peerId)}`).length,
    (count) => count >= 1,
    { what: "the killed link's close on the killing side" },
  );
  await waitUntil(
    async () =>
      linesWith(first, `scheduling retry #1 for ${peer8(second.peerId)}`).length +
      linesWith(second, `scheduling retry #1 for ${peer8(first.peerId)}`).length,
    (count) => count >= 1,
    { what: "a retry of the killed link" },
  );
  await waitUntil(
    async () => linesWith(first, `data channel open with ${peer8(second.peerId)}`).length,
    (count) => count >= 2,
    { what: "a second channel between the two", timeoutMs: 20_000 },
  );
  await waitForMesh(users, { timeoutMs: 20_000 });
  const offersAfter =
    ((await first.state()).offersSent[second.peerId] ?? 0) +
    ((await second.state()).offersSent[first.peerId] ?? 0);
  assert.ok(offersAfter > offersBefore, `a new offer was made (${offersBefore} → ${offersAfter})`);
  for (const state of [await first.state(), await second.state()]) {
    assert.deepEqual(state.reconnectingPeerIds, []);
  }
  // The third client's links were never touched.
  assert.equal(linesWith(third, "data channel closed with").length, 0);
});

test("a restarted relay is reconnected to without restarting the network session", { timeout: 180_000 }, async () => {
  const relay = await startRelay();
  const frank = await startNetworkUser("frank", relay.url);
  const grace = await startNetworkUser("grace", relay.url);
  await waitForMesh([frank, grace], { timeoutMs: 15_000 });

  await relay.stop();
  for (const user of [frank, grace]) {
    await waitUntil(user.state, (state) => !state.connected && state.reconnectAttempt >= 1, {
      what: `${user.label} noticing the relay is gone`,
    });
  }
  const again = await startRelay({ port: relay.port });
  assert.equal(again.url, relay.url);
  for (const user of [frank, grace]) {
    const state = await waitUntil(user.state, (s) => s.connected && s.reconnectAttempt === 0, {
      what: `${user.label} reconnected`,
      timeoutMs: 30_000,
    });
    assert.equal(state.startupLoads, 1);
    assert.equal(state.relayClients, 1);
    assert.equal(state.connectedServerUrl, relay.url);
  }
  // The peer links did not depend on the relay and are still open; both are listed again.
  await waitForMesh([frank, grace], { timeoutMs: 5_000 });
  await waitUntil(frank.state, (state) => state.peers.includes(grace.peerId), {
    what: "frank listing grace again",
  });
});

test("switchNode moves a client to a federated node and keeps its peers reachable", { timeout: 240_000 }, async () => {
  const secret = await federationSecret();
  const first = await startRelay({ args: ["--federation-secret-file", secret] });
  const second = await startRelay({
    args: ["--federation-secret-file", secret, "--peer", first.url],
  });
  await waitUntil(
    async () => {
      const response = await fetch(`http://127.0.0.1:${first.port}/health`);
      return (await response.json()).nodes;
    },
    (nodes) => nodes === 2,
    { what: "the two nodes to link" },
  );

  const heidi = await startNetworkUser("heidi", first.url);
  const ivan = await startNetworkUser("ivan", first.url);
  await waitForMesh([heidi, ivan], { timeoutMs: 15_000 });

  await heidi.call("switchNode", second.url);
  const moved = await waitUntil(
    heidi.state,
    (state) => state.connected && !state.hopping && state.connectedServerUrl === second.url,
    { what: "heidi connected to the second node" },
  );
  assert.equal(moved.relayClients, 1);
  assert.equal(
    await heidi.page.evaluate(() => localStorage.getItem("hushlane:preferred-server")),
    second.url,
  );
  assert.equal(linesWith(heidi, `[discovery] connecting to ${second.url}`).length, 1);

  // The link was closed by the switch and forms again, with a new channel, across the two nodes.
  await waitUntil(
    async () => linesWith(heidi, `data channel open with ${peer8(ivan.peerId)}`).length,
    (count) => count >= 2,
    { what: "a new channel between heidi and ivan", timeoutMs: 30_000 },
  );
  await waitForMesh([heidi, ivan], { timeoutMs: 10_000 });
  assert.equal((await ivan.state()).connectedServerUrl, first.url);
  await waitUntil(heidi.state, (state) => state.peers.includes(ivan.peerId), {
    what: "heidi listing ivan through the federation",
  });
});
