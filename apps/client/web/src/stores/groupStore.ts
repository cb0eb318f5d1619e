import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { log } from "../base/logger";
import { ChangeNotifier } from "../base/observableStore";
import { newUlid } from "../base/ulid";

/** A group as the store holds it and "group-invite" carries it. */
export interface GroupRecord {
  id: string;
  name: string;
  members: string[];
  creatorPeerId?: string;
}

/** A stored group as `db_get_groups` answers it. */
export interface GroupRow {
  id: string;
  name: string;
  createdAt: number;
  members: string[];
  creatorPeerId: string;
}

/** A stored group key: sealed at rest, or 64 hex digits stored before sealing existed. */
export interface GroupKeyRow {
  groupId: string;
  symmetricKey: string;
}

const PLAIN_KEY_LENGTH = 64;

/**
 * Groups with their member lists and their symmetric keys, the keys a rotation replaced, and the
 * groups the user left. Keys are held in plain hex in memory and reach the database only sealed
 * with `encrypt_at_rest`; a key found stored in plain form is sealed and stored again at load.
 */
export class GroupStore {
  /** Groups and their member lists. */
  readonly changes = new ChangeNotifier();
  /** Rises whenever a group key is taken or loaded (the group key version views redraw on). */
  readonly keyChanges = new ChangeNotifier();
  private readonly groups = new Map<string, GroupRecord>();
  private readonly keys = new Map<string, string>();
  /** Keys a rotation replaced, newest first; never the group's current key. */
  private readonly earlier = new Map<string, string[]>();
  private readonly left = new Set<string>();

  constructor(
    private readonly invoke: Invoke,
    private readonly newId: () => string = newUlid,
  ) {}

  listGroups(): GroupRecord[] {
    return [...this.groups.values()];
  }

  getGroup(groupId: string): GroupRecord | undefined {
    return this.groups.get(groupId);
  }

  isGroup(groupId: string): boolean {
    return this.groups.has(groupId);
  }

  getGroupKey(groupId: string): string | undefined {
    return this.keys.get(groupId);
  }

  /** The keys to try on a group body, the current one first, then those it replaced. */
  keysToTry(groupId: string): string[] {
    const current = this.keys.get(groupId);
    const earlier = this.earlier.get(groupId) ?? [];
    return current === undefined ? [...earlier] : [current, ...earlier];
  }

  /** Whether the user left this group (remembered across restarts). */
  hasLeft(groupId: string): boolean {
    return this.left.has(groupId);
  }

  /**
   * Holds `keyHex` as the group's key and stores it sealed. A different key held before is kept,
   * sealed, among the earlier keys, so the messages sealed with it still open.
   */
  async setGroupKey(groupId: string, keyHex: string): Promise<void> {
    const held = this.keys.get(groupId);
    if (held === keyHex) return;
    this.keys.set(groupId, keyHex);
    const earlier = (this.earlier.get(groupId) ?? []).filter((key) => key !== keyHex);
    const keepHeld = held !== undefined && !earlier.includes(held);
    this.earlier.set(groupId, keepHeld ? [held, ...earlier] : earlier);
    this.keyChanges.notify();
    try {
      if (keepHeld) {
        const sealed = await this.invoke<string>("encrypt_at_rest", { plaintextHex: held });
        await this.invoke("db_keep_earlier_group_key", { groupId, symmetricKey: sealed });
      }
      await this.storeSealed(groupId, keyHex);
    } catch (error) {
      log.db.error("failed to persist group key:", errorText(error));
    }
  }

  /**
   * Adds a group received in an invite; false, changing nothing, when the group is known (a known
   * group's members are not taken from an invite).
   */
  addInvitedGroup(group: GroupRecord): boolean {
    if (this.groups.has(group.id)) return false;
    this.groups.set(group.id, copyGroup({ ...group, members: [...new Set(group.members)] }));
    this.changes.notify();
    return true;
  }

  /** Adds a group received in an invite and stores it; false, changing nothing, when known. */
  async takeInvitedGroup(group: GroupRecord): Promise<boolean> {
    if (!this.addInvitedGroup(group)) return false;
    try {
      await this.invoke("db_create_group", {
        id: group.id,
        name: group.name,
        members: group.members,
        creatorPeerId: group.creatorPeerId ?? "",
      });
    } catch (error) {
      log.db.error("failed to persist group invite:", errorText(error));
    }
    return true;
  }

  /**
   * Makes a new group with a fresh ULID and a fresh key (held, sealed and stored), then persists
   * the record. Without a key the group still exists; its messages then travel unencrypted.
   */
  async createGroupRecord(
    name: string,
    members: readonly string[],
    creatorPeerId?: string,
  ): Promise<GroupRecord> {
    const group: GroupRecord = { id: this.newId(), name, members: [...members] };
    if (creatorPeerId !== undefined) group.creatorPeerId = creatorPeerId;
    this.groups.set(group.id, group);
    try {
      const key = await this.invoke<string>("generate_group_key");
      this.keys.set(group.id, key);
      this.keyChanges.notify();
      await this.storeSealed(group.id, key);
    } catch (error) {
      log.crypto.warn("failed to generate group key:", errorText(error));
    }
    this.changes.notify();
    try {
      await this.invoke("db_create_group", {
        id: group.id,
        name,
        members: group.members,
        creatorPeerId: creatorPeerId ?? "",
      });
    } catch (error) {
      log.db.error("failed to persist group:", errorText(error));
    }
    return copyGroup(group);
  }

  async removeMemberLocally(groupId: string, peerId: string): Promise<void> {
    await this.keepOnlyMembers(groupId, (id) => id !== peerId);
  }

  /**
   * Drops every member the list does not name (an invite of the group's creator); never adds
   * one. Answers the members dropped.
   */
  async keepOnlyNamed(groupId: string, named: readonly string[]): Promise<string[]> {
    const names = new Set(named);
    return this.keepOnlyMembers(groupId, (id) => names.has(id));
  }

  /**
   * Leaves the group for good: it is remembered as left (so no invite brings it back), then
   * forgotten with its keys; its messages stay.
   */
  async leave(groupId: string): Promise<void> {
    this.left.add(groupId);
    try {
      await this.invoke("db_mark_group_left", { groupId });
    } catch (error) {
      log.db.error("failed to remember the group left:", errorText(error));
    }
    await this.deleteGroup(groupId);
  }

  /** Forgets the group and its keys, here and in the database; its messages stay. */
  async deleteGroup(groupId: string): Promise<void> {
    this.groups.delete(groupId);
    this.keys.delete(groupId);
    this.earlier.delete(groupId);
    this.changes.notify();
    try {
      await this.invoke("db_delete_group", { id: groupId });
    } catch (error) {
      log.db.error("failed to delete group:", errorText(error));
    }
  }

  /**
   * Start-up load: the groups, their keys (opened; plain legacy keys sealed again), the keys
   * rotations replaced and the groups left.
   */
  async loadGroups(): Promise<void> {
    try {
      const rows = await this.invoke<GroupRow[]>("db_get_groups");
      for (const row of rows) {
        const group: GroupRecord = { id: row.id, name: row.name, members: [...row.members] };
        if (row.creatorPeerId !== "") group.creatorPeerId = row.creatorPeerId;
        this.groups.set(group.id, group);
      }
      if (rows.length > 0) this.changes.notify();
      log.db.info(`loaded ${rows.length} groups`);
    } catch (error) {
      log.db.warn("failed to load groups:", errorText(error));
    }
    try {
      const rows = await this.invoke<GroupKeyRow[]>("db_get_all_group_keys");
      for (const row of rows) {
        const key = await this.invoke<string>("decrypt_at_rest", {
          ciphertextHex: row.symmetricKey,
        });
        this.keys.set(row.groupId, key);
        // The opening command hands a never-sealed 64-digit key back unchanged.
        if (key === row.symmetricKey && row.symmetricKey.length === PLAIN_KEY_LENGTH) {
          await this.storeSealed(row.groupId, key);
        }
      }
      log.crypto.info(`loaded ${rows.length} group keys`);
    } catch (error) {
      log.db.warn("failed to load group keys:", errorText(error));
    }
    await this.loadEarlierKeys();
    try {
      for (const groupId of await this.invoke<string[]>("db_get_left_groups")) {
        this.left.add(groupId);
      }
    } catch (error) {
      log.db.warn("failed to load the groups left:", errorText(error));
    }
    this.keyChanges.notify();
  }

  private async loadEarlierKeys(): Promise<void> {
    try {
      // Newest first, as they were replaced.
      const rows = await this.invoke<GroupKeyRow[]>("db_get_earlier_group_keys");
      for (const row of rows) {
        const key = await this.invoke<string>("decrypt_at_rest", {
          ciphertextHex: row.symmetricKey,
        });
        const earlier = this.earlier.get(row.groupId) ?? [];
        if (key !== this.keys.get(row.groupId) && !earlier.includes(key)) earlier.push(key);
        this.earlier.set(row.groupId, earlier);
      }
    } catch (error) {
      log.db.warn("failed to load earlier group keys:", errorText(error));
    }
  }

  private async keepOnlyMembers(
    groupId: string,
    keep: (peerId: string) => boolean,
  ): Promise<string[]> {
    const group = this.groups.get(groupId);
    if (!group) return [];
    const dropped = group.members.filter((id) => !keep(id));
    if (dropped.length === 0) return [];
    this.groups.set(groupId, { ...group, members: group.members.filter(keep) });
    this.changes.notify();
    for (const peerId of dropped) {
      try {
        await this.invoke("db_remove_group_member", { groupId, peerId });
      } catch (error) {
        log.db.error("failed to remove group member:", errorText(error));
      }
    }
    return dropped;
  }

  private async storeSealed(groupId: string, keyHex: string): Promise<void> {
    const sealed = await this.invoke<string>("encrypt_at_rest", { plaintextHex: keyHex });
    await this.invoke("db_save_group_key", { groupId, symmetricKey: sealed });
  }
}

function copyGroup(group: GroupRecord): GroupRecord {
  const copy: GroupRecord = { id: group.id, name: group.name, members: [...group.members] };
  if (group.creatorPeerId !== undefined) copy.creatorPeerId = group.creatorPeerId;
  return copy;
}
