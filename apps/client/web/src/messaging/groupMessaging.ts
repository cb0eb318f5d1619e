import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { log, peerForLog } from "../base/logger";
import { incrementMetric } from "../base/metrics";
import type { OpenStepContext } from "../peers/channelOpenSteps";
import { MAX_GROUP_MEMBERS, MAX_ID_LIST } from "../protocol/limits";
import { wire, type OutgoingPeerMessage } from "../protocol/wire";
import type { GroupRecord, GroupStore } from "../stores/groupStore";
import type { MessageStore } from "../stores/messageStore";
import type { ReactionStore } from "../stores/reactionStore";
import { buildInvite, mayRemoveMembers } from "./groupInvites";
import type { MessageBodies } from "./messageBodies";
import { linkOpen, localIdentity, sendToPeer, type MessagingHost } from "./messagingHost";
import { checkBodyLength, type SealedBody } from "./peerEncryption";
import type { ReadAcknowledgements } from "./readAcknowledgements";

/** Most peers a new group may be made with: with its creator the group has at most 256 members. */
export const MAX_CHOSEN_PEERS = MAX_GROUP_MEMBERS - 1;

/** `createGroup` was given more peers than a group's receivers take; nothing was made. */
export class GroupTooLargeError extends Error {
  constructor(readonly chosen: number) {
    super(`a group takes at most ${MAX_CHOSEN_PEERS} peers besides its creator (${chosen} chosen)`);
    this.name = "GroupTooLargeError";
  }
}

export interface GroupMessagingDeps {
  host: MessagingHost;
  invoke: Invoke;
  groups: GroupStore;
  messages: MessageStore;
  reactions: ReactionStore;
  bodies: MessageBodies;
  readAcks: ReadAcknowledgements;
}

/**
 * The sending side of groups: creating one, its messages, reactions, edits, deletes and read
 * receipts sent to every member whose link is open (nothing is queued; the message-list exchange
 * fills the gaps), removing a member with a new key, leaving, and the invites that carry the
 * group and its key to each member when a link opens. Groups that no longer list the local user
 * are neither announced nor written to.
 */
export class GroupMessaging {
  /** Peers that were sent an invite without its key because their X25519 key was unknown. */
  private readonly keyOwed = new Set<string>();

  constructor(private readonly deps: GroupMessagingDeps) {}

  /**
   * Makes a group of the local user and the chosen peers (repeats dropped), with a new key, and
   * invites the chosen peers whose link is open; the others get it when their link opens.
   */
  async createGroup(name: string, peerIds: readonly string[]): Promise<GroupRecord> {
    const me = localIdentity(this.deps.host);
    if (!me) throw new Error("no identity");
    const chosen = [...new Set(peerIds)].filter((peerId) => peerId !== me.peerId);
    if (chosen.length > MAX_CHOSEN_PEERS) throw new GroupTooLargeError(chosen.length);
    const group = await this.deps.groups.createGroupRecord(name, [me.peerId, ...chosen], me.peerId);
    for (const peerId of chosen) {
      if (linkOpen(this.deps.host, peerId)) await this.invite(group, peerId);
    }
    return group;
  }

  /** Sends a text (at most 5000 characters, else `MessageTooLongError`) to the group's members. */
  async sendGroupMessage(groupId: string, text: string, replyTo?: string): Promise<void> {
    checkBodyLength(text);
    const me = localIdentity(this.deps.host);
    if (!me || !this.listsMe(groupId, me.peerId)) return;
    const sealed = await this.seal(groupId, text, "group encryption failed — message not sent:");
    if (!sealed) return;
    const { messages } = this.deps;
    const message = messages.createMessage({
      senderPeerId: me.peerId,
      senderName: me.displayName,
      recipientPeerId: groupId,
      body: sealed.body,
      encrypted: sealed.encrypted,
      ...(replyTo !== undefined ? { replyTo } : {}),
    });
    this.deps.bodies.sealed(message, text);
    messages.addMessage(message);
    incrementMetric("messages.sent");
    // As a direct message: it goes out once its row is committed.
    if (!(await messages.whenStored(message.id))) return;
    if (this.fanOut(groupId, { type: "chat", message })) messages.markSent(message.id);
  }

  /** Toggles the local user's reaction and tells the members whose link is open. */
  sendGroupReaction(groupId: string, messageId: string, emoji: string): void {
    const me = localIdentity(this.deps.host);
    if (!me) return;
    const action = this.deps.reactions.toggleReaction(messageId, emoji, me.peerId);
    this.fanOut(groupId, { type: "message-reaction", messageId, emoji, action });
  }

  /** Edits a message here and at the members whose link is open (sealed with the group key). */
  async sendGroupEditMessage(groupId: string, messageId: string, newText: string): Promise<void> {
    checkBodyLength(newText);
    if (!localIdentity(this.deps.host)) return;
    const sealed = await this.seal(groupId, newText, "group encryption failed — edit not sent:");
    if (!sealed) return;
    this.deps.bodies.editOwn(messageId, sealed, newText);
    this.fanOut(groupId, {
      type: "message-edit",
      messageId,
      newBody: sealed.body,
      encrypted: sealed.encrypted,
    });
  }

  sendGroupDeleteMessage(groupId: string, messageId: string): void {
    if (!localIdentity(this.deps.host)) return;
    this.deps.messages.deleteMessage(messageId);
    this.fanOut(groupId, { type: "message-deleted", messageIds: [messageId] });
  }

  /**
   * Tells each member whose link is open which of its messages in the group were read, those not
   * told on that link yet, in receipts of at most 1000 ids (what receivers take).
   */
  sendGroupReadReceipts(groupId: string): void {
    const me = localIdentity(this.deps.host);
    const group = this.deps.groups.getGroup(groupId);
    if (!me || !group) return;
    const { readAcks, host } = this.deps;
    const bySender = this.deps.messages.getGroupReadReceiptIds(groupId, me.peerId);
    for (const [senderId, senderIds] of bySender) {
      if (!group.members.includes(senderId) || !linkOpen(host, senderId)) continue;
      const ids = readAcks.untold(senderId, senderIds);
      for (let start = 0; start < ids.length; start += MAX_ID_LIST) {
        const batch = ids.slice(start, start + MAX_ID_LIST);
        if (!sendToPeer(host, senderId, { type: "message-read", messageIds: batch })) break;
        readAcks.record(senderId, batch);
      }
    }
  }

  /** Whether the local user may remove members of the group (the view's "Remove" buttons). */
  canRemoveMembers(groupId: string): boolean {
    const me = localIdentity(this.deps.host);
    const group = this.deps.groups.getGroup(groupId);
    return me !== null && group !== undefined && mayRemoveMembers(group, me.peerId);
  }

  /**
   * Removes a member: a new key is made and held first, the remaining members and the removed
   * peer are told, and the remaining members whose link is open get the new key. Where the group
   * names its creator, only the creator removes members.
   */
  async removeGroupMember(groupId: string, peerId: string): Promise<void> {
    const me = localIdentity(this.deps.host);
    if (!me || peerId === me.peerId) return;
    if (!this.canRemoveMembers(groupId)) {
      log["cr-sync"].warn(`not removing ${peerForLog(peerId)} — only the group's creator may`);
      return;
    }
    const { groups, host } = this.deps;
    await groups.removeMemberLocally(groupId, peerId);
    try {
      const key = await this.deps.invoke<string>("generate_group_key");
      await groups.setGroupKey(groupId, key);
      log.crypto.info(`rotated group key after removing ${peerForLog(peerId)}`);
    } catch (error) {
      log.crypto.warn("failed to rotate group key:", errorText(error));
    }
    const removal: OutgoingPeerMessage = {
      type: "group-member-removed",
      groupId,
      removedPeerId: peerId,
    };
    this.fanOut(groupId, removal);
    if (linkOpen(host, peerId)) sendToPeer(host, peerId, removal);
    const group = groups.getGroup(groupId);
    if (!group) return;
    for (const member of group.members) {
      if (member !== me.peerId && linkOpen(host, member)) await this.invite(group, member);
    }
  }

  /** Tells the members, then leaves for good: an invite for the group is answered "group-leave". */
  async leaveGroup(groupId: string): Promise<void> {
    if (!this.deps.groups.getGroup(groupId)) return;
    this.fanOut(groupId, { type: "group-leave", groupId });
    await this.deps.groups.leave(groupId);
    log["cr-sync"].info(`left group ${groupId.slice(0, 8)}...`);
  }

  // --- when a link opens ---------------------------------------------------------------------

  /** The "group-keys" step: each group shared with the peer, with its current key. */
  async sendGroupKeys(step: OpenStepContext): Promise<void> {
    const to = peerForLog(step.peerId);
    for (const group of this.sharedGroups(step.peerId)) {
      const groupText = `${group.id.slice(0, 8)}...`;
      try {
        await this.invite(group, step.peerId);
        log.crypto.info(`re-sent group key for ${groupText} to ${to}`);
      } catch (error) {
        log.crypto.warn(`failed to re-send group key for ${groupText} to ${to}`, errorText(error));
      }
    }
  }

  /** The "group-announcement" step: each group shared with the peer, after the queued messages. */
  async announceGroups(step: OpenStepContext): Promise<void> {
    for (const group of this.sharedGroups(step.peerId)) await this.invite(group, step.peerId);
  }

  /** The peer's X25519 key was verified: the keys its invites went without are sent now. */
  async peerKeyVerified(peerId: string): Promise<void> {
    if (!this.keyOwed.delete(peerId) || !linkOpen(this.deps.host, peerId)) return;
    for (const group of this.sharedGroups(peerId)) await this.invite(group, peerId);
  }

  linkClosed(peerId: string): void {
    this.keyOwed.delete(peerId);
  }

  // --- inside --------------------------------------------------------------------------------

  /** Groups listing both the local user and the peer. */
  private sharedGroups(peerId: string): GroupRecord[] {
    const me = localIdentity(this.deps.host);
    if (!me || peerId === me.peerId) return [];
    return this.deps.groups
      .listGroups()
      .filter((group) => group.members.includes(me.peerId) && group.members.includes(peerId));
  }

  /** The text sealed with the group's key (or plain without one); null, logged, on failure. */
  private async seal(groupId: string, text: string, failure: string): Promise<SealedBody | null> {
    try {
      return await this.deps.bodies.sealForGroup(groupId, text);
    } catch (error) {
      log.crypto.error(failure, errorText(error));
      return null;
    }
  }

  private listsMe(groupId: string, localPeerId: string): boolean {
    return this.deps.groups.getGroup(groupId)?.members.includes(localPeerId) === true;
  }

  /** Sends the member the group's invite with the current key, sealed for it. */
  private async invite(group: GroupRecord, memberId: string): Promise<void> {
    const built = await buildInvite(
      { invoke: this.deps.invoke, keys: () => this.deps.host.peerX25519Ref.current },
      group,
      memberId,
      this.deps.groups.getGroupKey(group.id),
    );
    if (built.keyOwed) this.keyOwed.add(memberId);
    sendToPeer(this.deps.host, memberId, built.message);
  }

  /**
   * Sends one message to every other member of a group listing the local user whose link is
   * open; true when at least one send went out.
   */
  private fanOut(groupId: string, message: OutgoingPeerMessage): boolean {
    const me = localIdentity(this.deps.host);
    const group = this.deps.groups.getGroup(groupId);
    if (!me || !group?.members.includes(me.peerId)) return false;
    const text = wire(message);
    let reached = false;
    for (const member of group.members) {
      if (member === me.peerId || !linkOpen(this.deps.host, member)) continue;
      try {
        if (this.deps.host.connMgr.sendTo(member, text)) reached = true;
        else log.webrtc.warn("failed to send group message");
      } catch (error) {
        log.webrtc.warn("failed to send group message", errorText(error));
      }
    }
    return reached;
  }
}
