import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createClientStores, type ClientStores } from "../../src/stores/clientStores";
import type { ContactRow } from "../../src/stores/contactStore";
import type { GroupKeyRow, GroupRow } from "../../src/stores/groupStore";
import type { ReactionRow } from "../../src/stores/reactionStore";
import { createIdentity, nativeCoreForFile } from "../nativeCore";

const PEER_A = "aa".repeat(32);
const PEER_B = "bb".repeat(32);
const PEER_C = "cc".repeat(32);
const PEER_D = "dd".repeat(32);

const native = nativeCoreForFile();
let me = "";

function stores(): ClientStores {
  return createClientStores(native.core.invoke);
}

beforeAll(async () => {
  me = await createIdentity(native.core, "carol");
});

beforeEach(() => {
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

describe("contact store", () => {
  it("migrates pinned peers with message history once, named by pin or ID prefix", async () => {
    const { invoke } = native.core;
    for (const peerId of [PEER_A, PEER_B, PEER_C, PEER_D]) {
      await invoke("db_save_known_key", { peerId, x25519Public: "11".repeat(32) });
    }
    await invoke("db_update_known_key_display_name", { peerId: PEER_A, displayName: "anna" });
    await invoke("db_update_known_key_display_name", { peerId: PEER_D, displayName: "dora" });
    for (const [index, sender] of [PEER_A, PEER_B, PEER_D].entries()) {
      await invoke("db_add_message", {
        message: {
          id: `01MIGRATE${String(index)}`,
          senderPeerId: sender,
          senderName: "",
          recipientPeerId: me,
          body: "hi",
          timestamp: 1,
        },
      });
    }
    // D is a contact already and keeps its record.
    await invoke("db_add_contact", { peerId: PEER_D, displayName: "D", status: "pending" });

    const first = stores();
    await first.loads[2]?.();
    const records = first.contacts.listAcceptedContacts().map(({ peerId, displayName }) => ({
      peerId,
      displayName,
    }));
    expect(records).toEqual([
      { peerId: PEER_A, displayName: "anna" },
      { peerId: PEER_B, displayName: PEER_B.slice(0, 8) },
    ]);
    expect(first.contacts.getContact(PEER_D)).toMatchObject({
      displayName: "D",
      status: "pending",
    });
    expect(first.contacts.getContact(PEER_C)).toBeUndefined();
    expect(await invoke("db_get_app_setting", { key: "contacts_migration_v1_completed" })).toBe(
      "true",
    );

    // The second start migrates nothing, even when a migrated contact was removed since.
    await first.contacts.removeContact(PEER_A);
    const second = stores();
    await second.loads[2]?.();
    expect(second.contacts.getContact(PEER_A)).toBeUndefined();
    const rows = await invoke<ContactRow[]>("db_get_contacts");
    expect(rows.map((row) => row.peerId).sort()).toEqual([PEER_B, PEER_D].sort());
    expect(rows.find((row) => row.peerId === PEER_B)).toMatchObject({
      status: "accepted",
      direction: "outgoing",
    });
  });

  it("asks the database to update a contact it does not hold, and logs the refusal", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { contacts } = stores();
    await contacts.updateContactStatus("ee".repeat(32), "accepted");
    expect(contacts.getContact("ee".repeat(32))).toBeUndefined();
    expect(errors).toHaveBeenCalledWith(
      "[db]",
      "failed to update contact status:",
      expect.stringContaining("get contact failed"),
    );
  });

  it("keeps a record's direction when its status changes, in memory and stored", async () => {
    const { contacts } = stores();
    const peer = "ef".repeat(32);
    await contacts.addContact(peer, "eve", "pending", "incoming");
    expect(contacts.listIncomingRequests().map((record) => record.peerId)).toContain(peer);
    // A dropped link is retried for an accepted contact only, never for a request or a stranger.
    expect([contacts.isAccepted(peer), contacts.isAccepted("0f".repeat(32))]).toEqual([
      false,
      false,
    ]);
    await contacts.updateContactStatus(peer, "accepted");
    expect(contacts.contactState(peer)).toEqual({ status: "accepted", direction: "incoming" });
    expect(contacts.isAccepted(peer)).toBe(true);
    const reloaded = stores().contacts;
    await reloaded.loadContacts();
    expect(reloaded.getContact(peer)).toMatchObject({
      displayName: "eve",
      status: "accepted",
      direction: "incoming",
    });
  });
});

describe("group store", () => {
  it("stores keys only sealed and reseals a legacy plain key at load", async () => {
    const { invoke } = native.core;
    const { groups } = stores();
    const group = await groups.createGroupRecord("team", [me, PEER_A], me);
    const key = groups.getGroupKey(group.id);
    expect(key).toMatch(/^[0-9a-f]{64}$/);

    const legacyKey = "0f".repeat(32);
    await invoke("db_create_group", { id: "01LEGACYGROUP", name: "old", members: [me, PEER_B] });
    await invoke("db_save_group_key", { groupId: "01LEGACYGROUP", symmetricKey: legacyKey });
    const sealedText = await invoke<string>("encrypt_group_message", {
      keyHex: legacyKey,
      plaintext: "from before",
    });

    const reloaded = stores().groups;
    await reloaded.loadGroups();
    expect(reloaded.getGroupKey(group.id)).toBe(key);
    expect(reloaded.getGroup(group.id)).toEqual({
      id: group.id,
      name: "team",
      members: expect.arrayContaining([me, PEER_A]) as string[],
      creatorPeerId: me,
    });
    expect(reloaded.getGroup("01LEGACYGROUP")?.creatorPeerId).toBeUndefined();
    expect(reloaded.getGroupKey("01LEGACYGROUP")).toBe(legacyKey);
    const stored = await invoke<GroupKeyRow[]>("db_get_all_group_keys");
    for (const row of stored) {
      expect(row.symmetricKey).not.toBe(legacyKey);
      expect(row.symmetricKey).not.toBe(key);
      expect(row.symmetricKey.length).toBeGreaterThan(64);
    }
    const opened = await invoke<string>("decrypt_group_message", {
      keyHex: reloaded.getGroupKey("01LEGACYGROUP"),
      ciphertextHex: sealedText,
    });
    expect(opened).toBe("from before");
  });

  it("keeps a known group's members on an invite; removes members and groups", async () => {
    const { invoke } = native.core;
    const { groups } = stores();
    const group = await groups.createGroupRecord("trio", [me, PEER_A, PEER_B], me);
    expect(groups.addInvitedGroup({ id: group.id, name: "renamed", members: [PEER_C] })).toBe(
      false,
    );
    expect(groups.getGroup(group.id)?.members).toEqual([me, PEER_A, PEER_B]);

    await groups.removeMemberLocally(group.id, PEER_A);
    expect(groups.getGroup(group.id)?.members).toEqual([me, PEER_B]);
    let rows = await invoke<GroupRow[]>("db_get_groups");
    expect(rows.find((row) => row.id === group.id)?.members.sort()).toEqual([me, PEER_B].sort());

    await groups.deleteGroup(group.id);
    expect(groups.isGroup(group.id)).toBe(false);
    expect(groups.getGroupKey(group.id)).toBeUndefined();
    rows = await invoke<GroupRow[]>("db_get_groups");
    expect(rows.some((row) => row.id === group.id)).toBe(false);
    const keys = await invoke<GroupKeyRow[]>("db_get_all_group_keys");
    expect(keys.some((row) => row.groupId === group.id)).toBe(false);
  });
});

describe("reaction store", () => {
  it("adds a triple once, prunes empty levels and reloads what was stored", async () => {
    const { invoke } = native.core;
    const { reactions } = stores();
    expect(reactions.addReaction("m1", "👍", PEER_A)).toBe(true);
    expect(reactions.addReaction("m1", "👍", PEER_A)).toBe(false);
    expect(reactions.addReaction("m1", "🎉", PEER_A)).toBe(true);
    expect(reactions.addReaction("m1", "👍", PEER_B)).toBe(true);
    expect(reactions.getReactions("m1")).toEqual(
      new Map([
        ["👍", [PEER_A, PEER_B]],
        ["🎉", [PEER_A]],
      ]),
    );
    expect(reactions.removeReaction("m1", "🎉", PEER_A)).toBe(true);
    expect(reactions.removeReaction("m1", "🎉", PEER_A)).toBe(false);
    expect([...(reactions.getReactions("m1")?.keys() ?? [])]).toEqual(["👍"]);

    // Give the two writes still in flight their turn before reading the table.
    await invoke("db_get_migration_version");
    const rows = await invoke<ReactionRow[]>("db_get_all_reactions");
    expect(rows.filter((row) => row.messageId === "m1")).toHaveLength(2);

    const reloaded = stores().reactions;
    await reloaded.loadReactions();
    expect(reloaded.hasReaction("m1", "👍", PEER_B)).toBe(true);
    reloaded.removeReaction("m1", "👍", PEER_A);
    reloaded.removeReaction("m1", "👍", PEER_B);
    expect(reloaded.getReactions("m1")).toBeUndefined();
  });
});
