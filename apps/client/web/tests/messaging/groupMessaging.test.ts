import { afterEach, describe, expect, it, type MockInstance } from "vitest";
import type { GroupKeyRow } from "../../src/stores/groupStore";
import type { ChatMessageRow } from "../../src/stores/chatMessageRecord";
import { GroupTooLargeError } from "../../src/messaging/groupMessaging";
import { wire, type OutgoingPeerMessage } from "../../src/protocol/wire";
import { startPeople, type TestClient, type TestNetwork } from "./messagingPair";

// Real cores on the fake links: three or four people, Alice creating the groups.

const TIMEOUT = 120_000;

let network: TestNetwork | undefined;
let warnings: MockInstance;

afterEach(async () => {
  await network?.dispose();
  network = undefined;
});

async function people<Name extends string>(...names: Name[]) {
  const started = await startPeople(...names);
  network = started.network;
  warnings = started.warnings;
  return { net: started.network, ...started.people };
}

const peer8 = (client: TestClient) => `${client.peerId.slice(0, 8)}...`;
const members = (client: TestClient, groupId: string) =>
  client.stores.groups.getGroup(groupId)?.members;
const keyOf = (client: TestClient, groupId: string) => client.stores.groups.getGroupKey(groupId);

/** Sends a hand-made message on the sender's open link to `to`, and waits for it to settle. */
async function send(
  net: TestNetwork,
  from: TestClient,
  to: TestClient,
  message: OutgoingPeerMessage,
) {
  expect(from.host.connMgr.sendTo(to.peerId, wire(message))).toBe(true);
  await net.settle();
}

/** A text sealed by `from` for `to`, as an invite's key travels. */
function sealFor(from: TestClient, to: TestClient, plaintext: string): Promise<string> {
  return from.core.invoke<string>("encrypt_for_peer", {
    remoteX25519PublicHex: to.host.peerX25519Ref.current.get(to.peerId),
    remotePeerId: to.peerId,
    plaintext,
  });
}

/** Frames `from` sent `to` from frame number `since` on that mention the group. */
function framesAbout(
  net: TestNetwork,
  from: TestClient,
  to: TestClient,
  groupId: string,
  since = 0,
) {
  return net.frames
    .slice(since)
    .filter(
      (frame) =>
        frame.from === from.peerId &&
        frame.receiver === to.name &&
        JSON.stringify(frame.message).includes(groupId),
    );
}

async function openedBodies(client: TestClient, groupId: string): Promise<string[]> {
  // As the group's view does when it opens.
  await client.stores.messages.loadGroupConversation(groupId);
  const opened = [];
  for (const message of client.stores.messages.getGroupConversation(groupId)) {
    const body = await client.messaging.bodies.open(message);
    opened.push(body.opened ? body.body : `(sealed) ${message.encrypted}`);
  }
  return opened;
}

describe("invites", () => {
  type Cast = Awaited<ReturnType<typeof cast>>;
  async function cast() {
    const cast = await people("alice", "bob", "carol", "dave");
    const { net, alice, bob, carol, dave } = cast;
    await net.connect(alice, bob);
    await net.connect(alice, carol);
    await net.connect(bob, carol);
    await net.connect(dave, bob);
    return cast;
  }

  interface Case {
    name: string;
    /** Sends the invite under test to Bob; `groupId` is a fresh group of Alice, Bob and Carol. */
    act(cast: Cast, groupId: string, key: string): Promise<void>;
    check(cast: Cast, groupId: string, key: string): void;
  }

  const OTHER_KEY = "7e".repeat(32);
  const FRESH_ID = "01JGROUPFROMANONMEMBER00000";
  const OPEN_ID = "01JGROUPWITHOUTACREATOR0000";

  const cases: Case[] = [
    {
      name: "a non-member's key makes the group but is refused",
      async act({ net, alice, bob, carol, dave }) {
        const group = {
          id: FRESH_ID,
          name: "strangers",
          members: [alice.peerId, bob.peerId, carol.peerId],
          creatorPeerId: alice.peerId,
        };
        const encryptedGroupKey = await sealFor(dave, bob, OTHER_KEY);
        await send(net, dave, bob, { type: "group-invite", group, encryptedGroupKey });
      },
      check({ alice, bob, carol, dave }) {
        expect(members(bob, FRESH_ID)).toEqual([alice.peerId, bob.peerId, carol.peerId]);
        expect(keyOf(bob, FRESH_ID)).toBeUndefined();
        expect(warnings).toHaveBeenCalledWith(
          "[crypto]",
          `rejected group key from ${peer8(dave)} — not a member of strangers`,
        );
      },
    },
    {
      name: "a key of 63 digits is refused and changes nothing",
      async act({ net, alice, bob, carol }, groupId) {
        const group = {
          id: groupId,
          name: "team",
          members: [alice.peerId, bob.peerId, carol.peerId],
        };
        const encryptedGroupKey = await sealFor(carol, bob, "a".repeat(63));
        await send(net, carol, bob, { type: "group-invite", group, encryptedGroupKey });
      },
      check({ bob, carol }, groupId, key) {
        expect(keyOf(bob, groupId)).toBe(key);
        expect(warnings).toHaveBeenCalledWith(
          "[crypto]",
          `rejected invalid group key format from ${peer8(carol)}`,
        );
      },
    },
    {
      name: "the creator's shorter list drops the members it no longer names",
      async act({ net, alice, bob }, groupId) {
        const group = {
          id: groupId,
          name: "team",
          members: [alice.peerId, bob.peerId],
          creatorPeerId: alice.peerId,
        };
        await send(net, alice, bob, { type: "group-invite", group });
      },
      check({ alice, bob }, groupId) {
        expect(members(bob, groupId)).toEqual([alice.peerId, bob.peerId]);
      },
    },
    {
      name: "the creator's longer list adds no one",
      async act({ net, alice, bob, carol, dave }, groupId) {
        const listed = [alice.peerId, bob.peerId, carol.peerId, dave.peerId];
        const group = { id: groupId, name: "team", members: listed, creatorPeerId: alice.peerId };
        await send(net, alice, bob, { type: "group-invite", group });
      },
      check({ alice, bob, carol }, groupId) {
        expect(members(bob, groupId)).toEqual([alice.peerId, bob.peerId, carol.peerId]);
      },
    },
    {
      name: "a member's key cannot replace the creator's (a stale key undoes no rotation)",
      async act({ net, alice, bob, carol }, groupId) {
        const listed = [alice.peerId, bob.peerId, carol.peerId];
        const group = { id: groupId, name: "team", members: listed, creatorPeerId: alice.peerId };
        const encryptedGroupKey = await sealFor(carol, bob, OTHER_KEY);
        await send(net, carol, bob, { type: "group-invite", group, encryptedGroupKey });
      },
      check({ bob, carol }, groupId, key) {
        expect(keyOf(bob, groupId)).toBe(key);
        expect(warnings).toHaveBeenCalledWith(
          "[crypto]",
          `rejected group key from ${peer8(carol)} — not the creator of team`,
        );
      },
    },
    {
      name: "without a named creator, a first key and then any member's key are taken",
      async act({ net, alice, bob, carol }) {
        const group = {
          id: OPEN_ID,
          name: "open",
          members: [alice.peerId, bob.peerId, carol.peerId],
        };
        const first = await sealFor(carol, bob, OTHER_KEY);
        await send(net, carol, bob, { type: "group-invite", group, encryptedGroupKey: first });
        expect(keyOf(bob, OPEN_ID)).toBe(OTHER_KEY);
        const second = await sealFor(alice, bob, "5a".repeat(32));
        await send(net, alice, bob, { type: "group-invite", group, encryptedGroupKey: second });
      },
      check({ bob }) {
        expect(bob.stores.groups.getGroup(OPEN_ID)?.creatorPeerId).toBeUndefined();
        expect(keyOf(bob, OPEN_ID)).toBe("5a".repeat(32));
      },
    },
    {
      name: "an invite for a group left, after a restart, is answered with group-leave",
      async act({ net, alice, bob, carol }, groupId, key) {
        await bob.messaging.leaveGroup(groupId);
        await net.settle();
        expect(members(alice, groupId)).toEqual([alice.peerId, carol.peerId]);
        await net.restart(bob);
        await net.connect(alice, bob);
        const group = {
          id: groupId,
          name: "team",
          members: [alice.peerId, bob.peerId, carol.peerId],
          creatorPeerId: alice.peerId,
        };
        const encryptedGroupKey = await sealFor(alice, bob, key);
        await send(net, alice, bob, { type: "group-invite", group, encryptedGroupKey });
      },
      check({ alice, bob }, groupId) {
        expect(bob.stores.groups.isGroup(groupId)).toBe(false);
        expect(keyOf(bob, groupId)).toBeUndefined();
        const answers = alice.received("group-leave").filter((f) => f.from === bob.peerId);
        // One when Bob left, one answering the invite after the restart.
        expect(answers.map((frame) => frame.message.groupId)).toEqual([groupId, groupId]);
      },
    },
  ];

  it(
    "follow the group's rules, case by case",
    async () => {
      const cast_ = await cast();
      const { net, alice, bob, carol } = cast_;
      for (const entry of cases) {
        const group = await alice.messaging.createGroup("team", [bob.peerId, carol.peerId]);
        await net.settle();
        const key = keyOf(alice, group.id) ?? "";
        expect(keyOf(bob, group.id), entry.name).toBe(key);
        await entry.act(cast_, group.id, key);
        try {
          entry.check(cast_, group.id, key);
        } catch (error) {
          throw new Error(`${entry.name}: ${String(error)}`);
        }
      }
    },
    TIMEOUT * 2,
  );
});

describe("creating", () => {
  it(
    "invites a member who is offline with group and key once its link opens",
    async () => {
      const { net, alice, bob, carol } = await people("alice", "bob", "carol");
      await net.connect(alice, bob);
      const group = await alice.messaging.createGroup("trio", [
        bob.peerId,
        carol.peerId,
        bob.peerId,
      ]);
      await net.settle();
      const key = keyOf(alice, group.id) ?? "";
      expect(key).toMatch(/^[0-9a-f]{64}$/);
      expect(members(bob, group.id)).toEqual([alice.peerId, bob.peerId, carol.peerId]);
      expect(keyOf(bob, group.id)).toBe(key);
      expect(carol.stores.groups.isGroup(group.id)).toBe(false);

      await net.connect(alice, carol);
      expect(members(carol, group.id)).toEqual([alice.peerId, bob.peerId, carol.peerId]);
      expect(keyOf(carol, group.id)).toBe(key);
      // The key travelled only sealed for each member.
      const invites = net.frames.filter((frame) => frame.message.type === "group-invite");
      expect(invites.length).toBeGreaterThan(0);
      for (const frame of invites) {
        expect(frame.message.groupKey).toBeUndefined();
        expect(JSON.stringify(frame.message)).not.toContain(key);
      }

      // Only the creator is offered "Remove"; a member's removal does nothing.
      expect(alice.messaging.canRemoveGroupMembers(group.id)).toBe(true);
      expect(bob.messaging.canRemoveGroupMembers(group.id)).toBe(false);
      await bob.messaging.removeGroupMember(group.id, carol.peerId);
      expect(members(bob, group.id)).toEqual([alice.peerId, bob.peerId, carol.peerId]);
      expect(keyOf(bob, group.id)).toBe(key);

      await net.connect(bob, carol);
      await carol.messaging.sendGroupMessage(group.id, "hello both");
      await net.settle();
      expect(await openedBodies(alice, group.id)).toEqual(["hello both"]);
      expect(await openedBodies(bob, group.id)).toEqual(["hello both"]);
      const rows = await bob.core.invoke<ChatMessageRow[]>("db_get_all_messages");
      expect(rows.map((row) => [row.encrypted, row.body.includes("hello")])).toEqual([
        [true, false],
      ]);
    },
    TIMEOUT,
  );

  it(
    "refuses more than 255 chosen peers; takes 255",
    async () => {
      const { alice } = await people("alice");
      const peerIds = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(64, "0"));
      await expect(alice.messaging.createGroup("crowd", peerIds)).rejects.toThrow(
        GroupTooLargeError,
      );
      expect(alice.stores.groups.listGroups()).toEqual([]);
      // Repeats and the creator's own ID do not count.
      const group = await alice.messaging.createGroup("crowd", [
        ...peerIds.slice(0, 255),
        peerIds[0] ?? "",
        alice.peerId,
      ]);
      expect(group.members).toHaveLength(256);
      expect(group.members[0]).toBe(alice.peerId);
    },
    TIMEOUT,
  );
});

describe("removing", () => {
  it.each(["the removed peer", "the creator"])(
    "reaches a member who was away and then meets %s first",
    async (first) => {
      const { net, alice, bob, carol } = await people("alice", "bob", "carol");
      await net.connect(alice, bob);
      await net.connect(alice, carol);
      await net.connect(bob, carol);
      const group = await alice.messaging.createGroup("trio", [bob.peerId, carol.peerId]);
      await net.settle();
      const oldKey = keyOf(alice, group.id) ?? "";
      expect(keyOf(carol, group.id)).toBe(oldKey);

      // Bob and Carol are away while Alice removes Carol.
      await net.disconnect(alice, bob);
      await net.disconnect(alice, carol);
      await net.disconnect(bob, carol);
      await alice.messaging.removeGroupMember(group.id, carol.peerId);
      const newKey = keyOf(alice, group.id) ?? "";
      expect(newKey).not.toBe(oldKey);
      expect(members(alice, group.id)).toEqual([alice.peerId, bob.peerId]);

      const meetCreator = () => net.connect(bob, alice);
      if (first === "the removed peer") {
        await net.connect(bob, carol);
        expect(members(bob, group.id)).toEqual([alice.peerId, bob.peerId, carol.peerId]);
        await meetCreator();
      } else {
        await meetCreator();
      }
      expect(members(bob, group.id)).toEqual([alice.peerId, bob.peerId]);
      expect(keyOf(bob, group.id)).toBe(newKey);

      // From here on Bob sends Carol nothing about the group, whether or not they meet now.
      const since = net.frames.length;
      if (first === "the creator") await net.connect(bob, carol);
      await bob.messaging.sendGroupMessage(group.id, "without carol");
      bob.messaging.sendGroupReadReceipts(group.id);
      await net.settle();
      expect(framesAbout(net, bob, carol, group.id, since)).toEqual([]);
      expect(await openedBodies(alice, group.id)).toEqual(["without carol"]);
      expect(keyOf(bob, group.id)).toBe(newKey);

      // Carol, who missed the removal, is told when she next meets the creator.
      await net.connect(carol, alice);
      expect(members(carol, group.id)).toEqual([alice.peerId, bob.peerId]);
      expect(carol.stores.groups.keysToTry(group.id)).toEqual([oldKey]);
      expect(carol.stores.messages.getGroupConversation(group.id)).toEqual([]);
    },
    TIMEOUT,
  );
});

describe("keys", () => {
  it(
    "open messages from before and after a rotation, also after a restart",
    async () => {
      const { net, alice, bob, carol } = await people("alice", "bob", "carol");
      await net.connect(alice, bob);
      await net.connect(alice, carol);
      const group = await alice.messaging.createGroup("trio", [bob.peerId, carol.peerId]);
      await net.settle();
      const oldKey = keyOf(alice, group.id) ?? "";
      await alice.messaging.sendGroupMessage(group.id, "before");
      await alice.messaging.removeGroupMember(group.id, carol.peerId);
      await alice.messaging.sendGroupMessage(group.id, "after");
      await net.settle();
      const newKey = keyOf(alice, group.id) ?? "";
      expect(keyOf(bob, group.id)).toBe(newKey);
      // Carol, online, was told and got neither the new key nor the message after.
      expect(members(carol, group.id)).toEqual([alice.peerId, bob.peerId]);
      expect(carol.stores.groups.keysToTry(group.id)).toEqual([oldKey]);
      expect(carol.stores.messages.getGroupConversation(group.id)).toHaveLength(1);

      await net.restart(bob);
      expect(keyOf(bob, group.id)).toBe(newKey);
      expect(await openedBodies(bob, group.id)).toEqual(["before", "after"]);

      // One sealed row for the current key, one for the key it replaced.
      const current = await bob.core.invoke<GroupKeyRow[]>("db_get_all_group_keys");
      const earlier = await bob.core.invoke<GroupKeyRow[]>("db_get_earlier_group_keys");
      for (const [rows, key] of [
        [current, newKey],
        [earlier, oldKey],
      ] as const) {
        expect(rows.map((row) => row.groupId)).toEqual([group.id]);
        const sealed = rows[0]?.symmetricKey ?? "";
        expect(sealed).not.toContain(key);
        expect(await bob.core.invoke("decrypt_at_rest", { ciphertextHex: sealed })).toBe(key);
      }
    },
    TIMEOUT,
  );
});

describe("chat", () => {
  it(
    "is refused for a group not held here, never held or left",
    async () => {
      const { net, alice, bob } = await people("alice", "bob");
      await net.connect(alice, bob);
      const left = await alice.messaging.createGroup("pair", [bob.peerId]);
      await net.settle();
      await bob.messaging.leaveGroup(left.id);
      await net.settle();
      for (const groupId of ["01JNEVERHELDGROUP000000000", left.id]) {
        const message = alice.stores.messages.createMessage({
          senderPeerId: alice.peerId,
          senderName: "alice",
          recipientPeerId: groupId,
          body: "psst",
        });
        await send(net, alice, bob, { type: "chat", message });
        expect(bob.stores.messages.getMessage(message.id)).toBeUndefined();
        expect(bob.stores.messages.unread.get(groupId)).toBe(0);
      }
      expect(bob.shown).toEqual([]);
      expect(
        warnings.mock.calls.filter(
          ([, line]) => line === `rejected invalid chat message from ${peer8(alice)}`,
        ),
      ).toHaveLength(2);
    },
    TIMEOUT,
  );
});

describe("read receipts", () => {
  it(
    "go in batches of at most 1000 ids, each id told once on a link",
    async () => {
      const { net, alice, bob } = await people("alice", "bob");
      await net.connect(alice, bob);
      const group = await alice.messaging.createGroup("pair", [bob.peerId]);
      await net.settle();
      for (let i = 0; i < 2500; i += 1) {
        bob.stores.messages.addMessage(
          bob.stores.messages.createMessage({
            senderPeerId: alice.peerId,
            senderName: "alice",
            recipientPeerId: group.id,
            body: `m${i}`,
          }),
        );
      }
      await net.settle();
      bob.messaging.sendGroupReadReceipts(group.id);
      bob.messaging.sendGroupReadReceipts(group.id);
      await net.settle();
      const receipts = alice.received("message-read").map((frame) => frame.message.messageIds);
      expect(receipts.map((ids) => (ids as string[]).length)).toEqual([1000, 1000, 500]);
      expect(new Set(receipts.flat()).size).toBe(2500);
    },
    TIMEOUT,
  );
});
