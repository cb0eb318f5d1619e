// Three relay nodes in cluster mode on one redis-server started by the test; two people on
// different nodes link and chat; one node is killed and its person carries on through another
// node of the cluster.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import { findProgram, startRedis } from "../lib/clusterServices.mjs";
import { buildMessagingPage, Person } from "../lib/messaging-clients.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";

const redisServer = findProgram("redis-server");
const skip = redisServer ? false : "redis-server is not installed: cluster e2e skipped";

after(cleanupAll);
before(async () => {
  if (!skip) await buildMessagingPage();
});

async function health(node) {
  const response = await fetch(`http://127.0.0.1:${node.port}/health`);
  return response.json();
}

const linkOpen = (peer) => window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen() ?? false;

async function linked(a, b) {
  await a.until(linkOpen, b.peerId, `link to ${b.name}`);
  await b.until(linkOpen, a.peerId, `link to ${a.name}`);
}

/** Sends a chat message and waits until the other person holds it. */
async function chat(from, to, text) {
  const id = await from.call(
    async ([peer, body]) => {
      const { messaging, stores, session } = window.hushlaneTest.app;
      await messaging.sendChatMessage(peer, body);
      const conversation = stores.messages.getConversation(session.localPeerId, peer);
      return conversation[conversation.length - 1].id;
    },
    [to.peerId, text],
  );
  await to.until(
    (messageId) => window.hushlaneTest.app.stores.messages.getMessage(messageId),
    id,
    `"${text}"`,
  );
}

test(
  "two people on different nodes chat; one node is killed and its person goes on through another",
  { skip, timeout: 120_000 },
  async () => {
    const redis = await startRedis(redisServer);
    const nodes = [];
    for (let i = 0; i < 3; i += 1) {
      nodes.push(await startRelay({ args: ["--redis", redis.url, "--presence-ttl", "3s"] }));
    }
    const [first, second, third] = nodes;
    await waitUntil(
      () => health(first),
      (h) => h.nodes === 3,
      { what: "three cluster nodes" },
    );

    const alice = new Person("alice", first.url);
    const bob = new Person("bob", second.url);
    await Promise.all([alice.launch(), bob.launch()]);
    await Promise.all([alice.createIdentity(), bob.createIdentity()]);
    await Promise.all([alice.start(), bob.start()]);
    await linked(alice, bob);
    await chat(alice, bob, "hello across the cluster");
    await chat(bob, alice, "hello back");

    // Loopback addresses are never learned from the network map, so alice is given the
    // cluster's nodes as her known-server list by hand: the node she is on, then the others.
    await alice.call(
      (urls) => {
        window.hushlaneTest.app.session.serverList.getKnownServers = () => urls;
      },
      [first.url, third.url, second.url],
    );
    first.process.kill("SIGKILL");

    // She retries the lost node once, then moves on along her list to the third node.
    await alice.until(
      (url) => {
        const state = window.hushlaneTest.app.session.state.snapshot();
        return state.connected && state.connectedServerUrl === url;
      },
      third.url,
      "alice connected to the third node",
      20_000,
    );
    await waitUntil(
      () => health(second),
      (h) => h.nodes === 2,
      {
        what: "the killed node to leave the cluster",
      },
    );

    // Her old link still runs directly between the browsers; a new one is made through the
    // cluster (third node -> Redis -> second node) so that what follows depends on it.
    const opened = (person) => person.linesWith("data channel open with").length;
    const openedBefore = opened(alice);
    await alice.call((peer) => {
      window.hushlaneTest.app.session.connMgr.get(peer)?.dataChannel?.close();
    }, bob.peerId);
    try {
      await waitUntil(
        async () => opened(alice),
        (count) => count > openedBefore,
        { what: "a new data channel between alice and bob", timeoutMs: 30_000 },
      );
    } catch (error) {
      // The relink is what depends on the cluster: show what both pages and nodes logged.
      console.log("ALICE\n" + alice.consoleLines.slice(-60).join("\n"));
      console.log("BOB\n" + bob.consoleLines.slice(-60).join("\n"));
      console.log("THIRD\n" + third.output().slice(-4000));
      console.log("SECOND\n" + second.output().slice(-4000));
      throw error;
    }
    await linked(alice, bob);
    await chat(alice, bob, "still here after the node died");
    await chat(bob, alice, "so am I");
    assert.equal((await health(third)).peers, 2);
  },
);
