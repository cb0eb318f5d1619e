import type { RelayPeer } from "../../relay/relayMessages";

/** Shown in place of the composer once the group no longer lists the local user. */
export const NO_LONGER_MEMBER_TEXT = "You are no longer a member of this group.";

export const GROUP_ENCRYPTED_TOOLTIP = [
  "End-to-end encrypted",
  "Shared group key · ChaCha20-Poly1305 AEAD",
  "Only group members can read these messages. Key is rotated when members are removed.",
].join("\n");

export interface MemberNaming {
  localPeerId: string;
  /** The local display name ("you" when there is none). */
  localName: string;
  /** The connected relay node's peer list. */
  peers: readonly RelayPeer[];
  /** The name directory: a known name, else "Unknown (" and the last 6 ID characters ")". */
  displayNameOrUnknown(peerId: string): string;
}

/**
 * The name a group view gives a member (and the author of a group message): the local display
 * name for the user, the relay's name for an online peer, else the name directory's.
 */
export function memberName(peerId: string, naming: MemberNaming): string {
  if (peerId === naming.localPeerId) return naming.localName;
  const online = naming.peers.find((peer) => peer.peerId === peerId);
  if (online && online.displayName !== "") return online.displayName;
  return naming.displayNameOrUnknown(peerId);
}

/** "{n} members", the header's member count ("1 member" for one). */
export function memberCountText(count: number): string {
  return `${count} ${count === 1 ? "member" : "members"}`;
}

/** Each member's name, and whether this view may remove it (never the local user). */
export interface ListedMember {
  peerId: string;
  name: string;
  removable: boolean;
}

/** The member list: every member in the group's order, "Remove" only where the user may. */
export function listMembers(
  members: readonly string[],
  naming: MemberNaming,
  canRemove: boolean,
): ListedMember[] {
  return members.map((peerId) => ({
    peerId,
    name: memberName(peerId, naming),
    removable: canRemove && peerId !== naming.localPeerId,
  }));
}
