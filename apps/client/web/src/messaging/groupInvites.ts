import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { log, peerForLog } from "../base/logger";
import type { GroupRecord } from "../stores/groupStore";
import type { OutgoingPeerMessage } from "../protocol/wire";

/**
 * The invite rules of a group: how an invite is built for one member, and what a receiver takes
 * from one. A group that names its creator follows the creator: only the creator's invite
 * shrinks the member list (it never grows it) and only the creator's key replaces a held one.
 */

/** An invite ready for one member, and whether the member still lacks the key it should carry. */
export interface BuiltInvite {
  message: OutgoingPeerMessage;
  /** The invite holds no key because the member's X25519 key is not known yet. */
  keyOwed: boolean;
}

export interface InviteSealing {
  invoke: Invoke;
  /** Peer ID → verified X25519 key of the running session. */
  keys(): ReadonlyMap<string, string>;
}

/**
 * The invite for `memberId`: the group record, and the key sealed for that member with
 * `encrypt_for_peer` when both are known. Keys never travel in the clear.
 */
export async function buildInvite(
  sealing: InviteSealing,
  group: GroupRecord,
  memberId: string,
  keyHex: string | undefined,
): Promise<BuiltInvite> {
  const bare: OutgoingPeerMessage = { type: "group-invite", group: wireGroup(group) };
  if (keyHex === undefined) return { message: bare, keyOwed: false };
  const memberKey = sealing.keys().get(memberId);
  if (memberKey === undefined) return { message: bare, keyOwed: true };
  try {
    const encryptedGroupKey = await sealing.invoke<string>("encrypt_for_peer", {
      remoteX25519PublicHex: memberKey,
      remotePeerId: memberId,
      plaintext: keyHex,
    });
    return { message: { ...bare, encryptedGroupKey }, keyOwed: false };
  } catch (error) {
    log.crypto.warn("failed to encrypt group key", errorText(error));
    return { message: bare, keyOwed: false };
  }
}

function wireGroup(group: GroupRecord): GroupRecord {
  return {
    id: group.id,
    name: group.name,
    members: [...group.members],
    ...(group.creatorPeerId === undefined ? {} : { creatorPeerId: group.creatorPeerId }),
  };
}

/** Whether the local user may remove members: it is listed, and is the creator where one is named. */
export function mayRemoveMembers(group: GroupRecord, localPeerId: string): boolean {
  if (!group.members.includes(localPeerId)) return false;
  return group.creatorPeerId === undefined || group.creatorPeerId === localPeerId;
}

/** What the receiver of an invite holds of its group. */
export interface HeldGroup {
  localPeerId: string;
  /** The held record; undefined when the group is new here. */
  group: GroupRecord | undefined;
  left: boolean;
}

/**
 * An invite answered instead of taken: for a group the user left, "group-leave"; for a group the
 * user created and whose list no longer names the sender (it was removed while away),
 * "group-member-removed" naming the sender.
 */
export function inviteAnswer(
  held: HeldGroup,
  senderId: string,
  groupId: string,
): OutgoingPeerMessage | null {
  if (held.left) return { type: "group-leave", groupId };
  const { group } = held;
  if (group?.creatorPeerId === held.localPeerId && !group.members.includes(senderId)) {
    return { type: "group-member-removed", groupId, removedPeerId: senderId };
  }
  return null;
}

/**
 * The names an invite makes the receiver keep: the members listed by the recorded creator's
 * invite (those it no longer names were removed while the receiver was away); null for anyone
 * else's invite, which leaves a held list alone.
 */
export function namedByCreator(
  held: GroupRecord | undefined,
  senderId: string,
  invited: GroupRecord,
): readonly string[] | null {
  if (!held?.creatorPeerId || held.creatorPeerId !== senderId) return null;
  return invited.members;
}

/**
 * Whether a key received from `senderId` is taken for `group` (the list as it stands after the
 * invite): the sender and the local user must be members, and where a creator is named a held
 * key is replaced only by the creator's. Answers the warning to log when it is refused.
 */
export function keyRefusal(
  group: GroupRecord,
  heldKey: string | undefined,
  senderId: string,
  localPeerId: string,
): string | null {
  const sender = peerForLog(senderId);
  if (!group.members.includes(senderId)) {
    return `rejected group key from ${sender} — not a member of ${group.name}`;
  }
  if (!group.members.includes(localPeerId)) {
    return `rejected group key from ${sender} — ${group.name} no longer lists us`;
  }
  const replaces = heldKey !== undefined;
  if (replaces && group.creatorPeerId !== undefined && group.creatorPeerId !== senderId) {
    return `rejected group key from ${sender} — not the creator of ${group.name}`;
  }
  return null;
}
