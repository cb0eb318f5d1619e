import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { log, peerForLog } from "../base/logger";
import type { GroupStore } from "../stores/groupStore";
import type { PeerMessageHandlers } from "../protocol/handlerRegistry";
import type { MessagingContext } from "../protocol/messagingContext";
import type { PeerMessageMap } from "../protocol/peerMessages";
import { rejectFromPeer } from "../protocol/rejection";
import { isKeyHex } from "../protocol/valueChecks";
import { wire } from "../protocol/wire";
import { inviteAnswer, keyRefusal, namedByCreator } from "./groupInvites";

type Invite = PeerMessageMap["group-invite"];

/** Most invites kept per sender while they wait for that sender's X25519 key to be verified. */
const MAX_WAITING_INVITES = 64;

export interface GroupHandlerDeps {
  invoke: Invoke;
  groups: GroupStore;
}

/**
 * The owners of "group-invite", "group-member-removed" and "group-leave". An invite whose key is
 * sealed by a peer whose X25519 key is not verified yet (its key exchange is still being checked)
 * is taken again once that key is verified.
 */
export class GroupMessageHandlers {
  private readonly waiting = new Map<
    string,
    Map<string, { context: MessagingContext; invite: Invite }>
  >();

  constructor(private readonly deps: GroupHandlerDeps) {}

  register(handlers: PeerMessageHandlers): void {
    handlers.register("group-invite", (context, peerId, invite) =>
      this.receiveInvite(context, peerId, invite),
    );
    handlers.register("group-member-removed", (_context, peerId, message) =>
      this.receiveRemoval(peerId, message),
    );
    handlers.register("group-leave", (_context, peerId, { groupId }) =>
      this.receiveLeave(peerId, groupId),
    );
  }

  /** The peer's X25519 key was verified: the invites that waited for it are taken now. */
  async peerKeyVerified(peerId: string): Promise<void> {
    const waiting = this.waiting.get(peerId);
    if (!waiting) return;
    this.waiting.delete(peerId);
    for (const { context, invite } of waiting.values()) {
      await this.receiveInvite(context, peerId, invite);
    }
  }

  linkClosed(peerId: string): void {
    this.waiting.delete(peerId);
  }

  clear(): void {
    this.waiting.clear();
  }

  private async receiveInvite(
    context: MessagingContext,
    peerId: string,
    invite: Invite,
  ): Promise<void> {
    const me = context.localPeerId;
    if (me === null) return;
    const { groups } = this.deps;
    const invited = invite.group;
    const held = groups.getGroup(invited.id);
    const answer = inviteAnswer(
      { localPeerId: me, group: held, left: groups.hasLeft(invited.id) },
      peerId,
      invited.id,
    );
    if (answer) {
      context.connMgr.sendTo(peerId, wire(answer));
      return;
    }
    if (!held) {
      // An invite to a group that does not list the local user makes no group here.
      if (!invited.members.includes(me)) return;
      if (await groups.takeInvitedGroup(invited)) {
        log["cr-sync"].info(`received group invite: ${invited.name} from ${peerForLog(peerId)}`);
      }
    } else {
      const named = namedByCreator(held, peerId, invited);
      const dropped = named ? await groups.keepOnlyNamed(invited.id, named) : [];
      for (const removed of dropped) {
        log["cr-sync"].info(
          `member ${peerForLog(removed)} no longer in group ${invited.id.slice(0, 8)}...`,
        );
      }
    }
    const key = await this.obtainKey(context, peerId, invite);
    if (key === undefined) return;
    if (!isKeyHex(key)) {
      rejectFromPeer("rejected invalid group key format from", peerId, "crypto");
      return;
    }
    await this.takeKey(invited.id, key.toLowerCase(), peerId, me);
  }

  private async takeKey(groupId: string, key: string, peerId: string, me: string): Promise<void> {
    const { groups } = this.deps;
    const group = groups.getGroup(groupId);
    const heldKey = groups.getGroupKey(groupId);
    if (!group || key === heldKey) return;
    const refusal = keyRefusal(group, heldKey, peerId, me);
    if (refusal !== null) {
      log.crypto.warn(refusal);
      return;
    }
    await groups.setGroupKey(groupId, key);
    log.crypto.info(`received group key for ${group.name}`);
  }

  /**
   * The key an invite carries: opened with the sender's verified X25519 key, or given in plain
   * form by an older peer. A sealed key from a sender whose key is not verified yet waits.
   */
  private async obtainKey(
    context: MessagingContext,
    peerId: string,
    invite: Invite,
  ): Promise<string | undefined> {
    const { encryptedGroupKey } = invite;
    if (encryptedGroupKey === undefined) return invite.groupKey;
    const senderKey = context.peerX25519Ref.current.get(peerId);
    if (senderKey === undefined) {
      this.wait(context, peerId, invite);
      return undefined;
    }
    try {
      return await this.deps.invoke<string>("decrypt_from_peer", {
        remoteX25519PublicHex: senderKey,
        remotePeerId: peerId,
        ciphertextHex: encryptedGroupKey,
      });
    } catch (error) {
      log.crypto.warn("failed to decrypt group key", errorText(error));
      return undefined;
    }
  }

  private wait(context: MessagingContext, peerId: string, invite: Invite): void {
    let waiting = this.waiting.get(peerId);
    if (!waiting) {
      waiting = new Map();
      this.waiting.set(peerId, waiting);
    }
    if (waiting.size >= MAX_WAITING_INVITES && !waiting.has(invite.group.id)) return;
    waiting.set(invite.group.id, { context, invite });
  }

  /** The dispatcher let only the recorded creator through where one is named. */
  private async receiveRemoval(
    peerId: string,
    { groupId, removedPeerId }: PeerMessageMap["group-member-removed"],
  ): Promise<void> {
    const group = this.deps.groups.getGroup(groupId);
    if (!group) return;
    if (!group.members.includes(peerId) && group.creatorPeerId !== peerId) {
      log.webrtc.warn(`rejected group-member-removed from ${peerForLog(peerId)} — not a member`);
      return;
    }
    await this.deps.groups.removeMemberLocally(groupId, removedPeerId);
    log["cr-sync"].info(`member removed from group ${groupId.slice(0, 8)}...`);
  }

  private async receiveLeave(peerId: string, groupId: string): Promise<void> {
    if (!this.deps.groups.getGroup(groupId)?.members.includes(peerId)) return;
    await this.deps.groups.removeMemberLocally(groupId, peerId);
    log["cr-sync"].info(`${peerForLog(peerId)} left group ${groupId.slice(0, 8)}...`);
  }
}
