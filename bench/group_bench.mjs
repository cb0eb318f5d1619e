#!/usr/bin/env node
// Groups through the whole stack, measured in headless Chromium with a real relay node and one
// hushlane-serve per person (the setting of the end-to-end tests):
//   1. fan-out: in a group of 2, 4 and 8 members, the time from one group send until every other
//      member holds the message (sealed with the group key, stored by the sender, sent on each
//      open link, taken and stored by each member), beside the time from as many direct sends
//      (one to each other member, started together) until each holds its own; medians of R
//      rounds (default 15) and their ratio.
//   2. on-open cost: two people sharing G groups (default 50); one reloads and comes back, and
//      the one that stayed reports how long its "group-keys" and "group-announcement" on-open
//      steps ran (one invite per shared group, the key sealed for the peer in each) and when it
//      had taken the peer's invites (two per shared group), counted from its first group step.
// Usage: node bench/group_bench.mjs [--rounds R] [--groups G] [--sizes 2,4,8]
// Needs: the built native core and relay (HUSHLANE_BUILD_DIR, default build/) and the client's
// node_modules (npm ci in apps/client/web and in e2e). Prints figures; not part of the tests.
import { parseArgs } from "node:util";
import { cleanupAll } from "../e2e/lib/cleanup.mjs";
import {
  buildMessagingPage,
  startedPerson,
  startRelay,
} from "../e2e/lib/messaging-clients.mjs";

const { values } = parseArgs({
  options: {
    rounds: { type: "string", default: "15" },
    groups: { type: "string", default: "50" },
    sizes: { type: "string", default: "2,4,8" },
  },
});
const rounds = Number(values.rounds);
const sharedGroups = Number(values.groups);
const sizes = values.sizes.split(",").map(Number);

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

/**
 * Runs in a page: from now on, the wall-clock time at which each message id is first held in the
 * watched conversations (group IDs, or peer IDs for direct ones) is kept in `window.__heldAt`.
 */
function watchArrivals(keys) {
  const { stores, session } = window.hushlaneTest.app;
  const heldAt = (window.__heldAt ??= {});
  window.__watchOff?.();
  const look = () => {
    const now = Date.now();
    for (const key of keys) {
      const list = stores.groups.isGroup(key)
        ? stores.messages.getGroupConversation(key)
        : stores.messages.getConversation(session.localPeerId, key);
      for (const message of list.slice(-4)) heldAt[message.id] ??= now;
    }
  };
  look();
  window.__watchOff = stores.messages.changes.subscribe(look);
}

/** Waits until every person holds message `id`; answers the latest wall-clock time it arrived. */
async function heldByAll(people, id) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const times = await Promise.all(
      people.map((person) =>
        person.call((messageId) => window.__heldAt?.[messageId], id),
      ),
    );
    if (times.every((time) => typeof time === "number"))
      return Math.max(...times);
    if (Date.now() > deadline)
      throw new Error(`message ${id} did not reach everyone`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Waits until every person holds the key of `groupId`. */
async function keyHeldByAll(people, groupId) {
  for (const person of people) {
    await person.until(
      (id) =>
        window.hushlaneTest.app.stores.groups.getGroupKey(id) !== undefined,
      groupId,
      `the key of ${groupId}`,
      60_000,
    );
  }
}

/** Fan-out figures for a group of `members` (the first one sends). */
async function fanOut(members) {
  const [sender, ...others] = members;
  const group = await sender.call(
    ([name, peers]) =>
      window.hushlaneTest.app.messaging.createGroup(name, peers),
    [`bench ${members.length}`, others.map((person) => person.peerId)],
  );
  await keyHeldByAll(others, group.id);
  for (const person of others)
    await person.call(watchArrivals, [group.id, sender.peerId]);
  const groupMs = [];
  const directMs = [];
  for (let round = 0; round < rounds; round += 1) {
    const sent = await sender.call(
      async ([groupId, text]) => {
        const { messaging, stores } = window.hushlaneTest.app;
        const at = Date.now();
        await messaging.sendGroupMessage(groupId, text);
        const list = stores.messages.getGroupConversation(groupId);
        return { at, id: list[list.length - 1].id };
      },
      [group.id, `group round ${round}`],
    );
    groupMs.push((await heldByAll(others, sent.id)) - sent.at);

    const direct = await sender.call(
      async ([peers, text]) => {
        const { messaging, stores, session } = window.hushlaneTest.app;
        const at = Date.now();
        await Promise.all(
          peers.map((peer) => messaging.sendChatMessage(peer, text)),
        );
        const ids = peers.map((peer) => {
          const list = stores.messages.getConversation(
            session.localPeerId,
            peer,
          );
          return list[list.length - 1].id;
        });
        return { at, ids };
      },
      [others.map((person) => person.peerId), `direct round ${round}`],
    );
    const arrivals = await Promise.all(
      others.map((person, i) => heldByAll([person], direct.ids[i])),
    );
    directMs.push(Math.max(...arrivals) - direct.at);
  }
  return { group: median(groupMs), direct: median(directMs) };
}

/**
 * Runs in the page that stays online: times its group on-open steps and the invites it takes,
 * into `window.__openCost`.
 */
function timeOpenSteps() {
  const { messaging } = window.hushlaneTest.app;
  const cost = {
    steps: {},
    invites: 0,
    firstStepAt: null,
    lastInviteAt: null,
  };
  window.__openCost = cost;
  const sending = messaging.group;
  for (const [method, step] of [
    ["sendGroupKeys", "group-keys"],
    ["announceGroups", "group-announcement"],
  ]) {
    const run = sending[method].bind(sending);
    sending[method] = async (context) => {
      const start = performance.now();
      cost.firstStepAt ??= start;
      await run(context);
      cost.steps[step] = performance.now() - start;
    };
  }
  const receiving = messaging.groupHandlers;
  const take = receiving.receiveInvite.bind(receiving);
  receiving.receiveInvite = async (...args) => {
    await take(...args);
    cost.invites += 1;
    cost.lastInviteAt = performance.now();
  };
}

async function openCost(stays, returns) {
  const created = await stays.call(
    async ([count, peer]) => {
      const { messaging } = window.hushlaneTest.app;
      const ids = [];
      for (let i = 0; i < count; i += 1) {
        ids.push((await messaging.createGroup(`shared ${i}`, [peer])).id);
      }
      return ids;
    },
    [sharedGroups, returns.peerId],
  );
  await returns.until(
    (ids) =>
      ids.every((id) => window.hushlaneTest.app.stores.groups.getGroupKey(id)),
    created,
    `${sharedGroups} group keys`,
    120_000,
  );
  await stays.call(timeOpenSteps);
  await returns.goOffline();
  await stays.until(
    (peer) => !window.hushlaneTest.app.session.connMgr.get(peer)?.isOpen(),
    returns.peerId,
    "link down",
  );
  // The groups of the fan-out runs both belong to are shared too. Each side invites the other
  // once per shared group in each of the two steps: the one that stays takes two per group.
  const shared = await stays.call((peer) => {
    const { stores, session } = window.hushlaneTest.app;
    return stores.groups
      .listGroups()
      .filter(
        (g) =>
          g.members.includes(peer) && g.members.includes(session.localPeerId),
      ).length;
  }, returns.peerId);
  await returns.goOnline();
  const cost = await stays.until(
    (wanted) => {
      const cost = window.__openCost;
      return cost.invites >= wanted && Object.keys(cost.steps).length === 2
        ? cost
        : null;
    },
    2 * shared,
    `${2 * shared} invites taken`,
    120_000,
  );
  return { ...cost, shared };
}

async function main() {
  await buildMessagingPage();
  const relayUrl = await startRelay();
  const most = Math.max(...sizes);
  const people = [];
  for (let i = 0; i < most; i += 1)
    people.push(await startedPerson(relayUrl, `member${i}`));
  for (const a of people) {
    for (const b of people) {
      if (a === b) continue;
      await a.until(
        (peer) => window.hushlaneTest.app.session.getPeerX25519Key(peer),
        b.peerId,
        `key of ${b.name}`,
        120_000,
      );
    }
  }
  console.log(
    `fan-out: median of ${rounds} rounds, group send against as many direct sends`,
  );
  for (const size of sizes) {
    const { group, direct } = await fanOut(people.slice(0, size));
    console.log(
      `  ${size} members: group ${group} ms, ${size - 1} direct ${direct} ms, ` +
        `ratio ${(group / direct).toFixed(2)}`,
    );
  }
  const cost = await openCost(people[0], people[1]);
  const span = cost.lastInviteAt - cost.firstStepAt;
  console.log(
    `on-open with ${cost.shared} shared groups: group-keys step ` +
      `${cost.steps["group-keys"].toFixed(0)} ms, group-announcement step ` +
      `${cost.steps["group-announcement"].toFixed(0)} ms; the peer's ${cost.invites} invites ` +
      `taken, the last ${span.toFixed(0)} ms after the first step began`,
  );
}

try {
  await main();
} finally {
  await cleanupAll();
}
