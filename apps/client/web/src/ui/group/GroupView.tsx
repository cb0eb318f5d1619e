import { useId, useMemo, useState } from "react";
import { errorText } from "../../base/errorText";
import { log } from "../../base/logger";
import type { HeldMessage } from "../../stores/chatMessageRecord";
import type { GroupRecord } from "../../stores/groupStore";
import { useAppSession, useNetwork, useStoreVersions } from "../app/appSession";
import { Composer } from "../conversation/Composer";
import type { DisplayedMessage } from "../conversation/decryptForDisplay";
import { IncomingAnnouncer } from "../conversation/IncomingAnnouncer";
import { MessageList } from "../conversation/MessageList";
import { messageRowFor, type RowContext } from "../conversation/messageRowFor";
import { ReplyingTo } from "../conversation/ReplyBar";
import { useConversationRows } from "../conversation/useConversationRows";
import { useReactionLookup } from "../conversation/useReactionLookup";
import { groupRowTarget, useRowActions } from "../conversation/useRowActions";
import { GroupHeader } from "./GroupHeader";
import { GroupMembers } from "./GroupMembers";
import {
  listMembers,
  memberName,
  NO_LONGER_MEMBER_TEXT,
  type MemberNaming,
} from "./groupViewRules";
import { useGroupSeen } from "./useGroupSeen";
import "../conversation/conversation.css";
import "./group.css";

export interface GroupViewProps {
  group: GroupRecord;
  /** Leaves the view (after leaving the group). */
  onBack: () => void;
  sidebarOpen: boolean;
  onOpenSidebar: () => void;
}

/**
 * A group conversation: header with the member toggle, the member list (remove, leave), the
 * messages with bodies opened with the group's keys, reply bar and composer; once the group no
 * longer lists the user, a line saying so takes the composer's place. Switching to another group
 * starts from a fresh state.
 */
export function GroupView(props: GroupViewProps) {
  return <GroupConversation key={props.group.id} {...props} />;
}

function GroupConversation(props: GroupViewProps) {
  const { group } = props;
  const { session, messaging, stores } = useAppSession();
  const network = useNetwork();
  const { messages, groups, reactions } = stores;
  // A key that arrives redraws the view, and its bodies are opened again.
  useStoreVersions(messages.changes, reactions.changes, groups.keyChanges);
  const keyVersion = messaging.groupKeyVersion();

  const localPeerId = network.identity?.public_key ?? session.localPeerId;
  const naming: MemberNaming = {
    localPeerId,
    localName: network.identity?.display_name || "you",
    peers: network.peers,
    displayNameOrUnknown: (peerId) => messages.displayNameOrUnknown(peerId),
  };
  const [membersOpen, setMembersOpen] = useState(false);
  const [replyToId, setReplyToId] = useState<string | null>(null);
  const membersId = useId();

  const { byId, byIdRef, textRows, ready } = useConversationRows(
    group.id,
    messages.getGroupConversation(group.id),
    keyVersion,
  );
  const target = useMemo(() => groupRowTarget(messaging, group.id), [messaging, group.id]);
  const actions = useRowActions(target, byIdRef);
  const reactionsOf = useReactionLookup(reactions);
  const markSeen = useGroupSeen(group.id);

  const authorName = (message: HeldMessage) => memberName(message.senderPeerId, naming);
  const rowContext: RowContext = {
    localPeerId,
    byId,
    actions,
    reactionsOf,
    status: (message) => messages.getMessageStatus(message, localPeerId),
    isOwn: (message) => message.senderPeerId === localPeerId,
    authorName,
    onReply: setReplyToId,
    retry: false,
  };
  const renderRow = (item: DisplayedMessage) => messageRowFor(item, rowContext);

  const replyTo = replyToId === null ? undefined : byId.get(replyToId);
  const send = (text: string) => {
    const replyId = replyTo?.message.id;
    setReplyToId(null);
    messaging.sendGroupMessage(group.id, text, replyId).catch((error: unknown) => {
      log.app.warn("failed to send group message:", errorText(error));
    });
  };

  const isMember = group.members.includes(localPeerId);
  const newest = textRows[textRows.length - 1];

  return (
    <section className="conversation" aria-label={`Group ${group.name}`}>
      <GroupHeader
        name={group.name}
        memberCount={group.members.length}
        encrypted={groups.getGroupKey(group.id) !== undefined}
        membersOpen={membersOpen}
        membersId={membersId}
        onToggleMembers={() => {
          setMembersOpen((open) => !open);
        }}
        sidebarOpen={props.sidebarOpen}
        onOpenSidebar={props.onOpenSidebar}
      />
      {membersOpen ? (
        <GroupMembers
          id={membersId}
          members={listMembers(group.members, naming, messaging.canRemoveGroupMembers(group.id))}
          onRemove={(peerId) => {
            messaging.removeGroupMember(group.id, peerId).catch((error: unknown) => {
              log.app.warn("failed to remove group member:", errorText(error));
            });
          }}
          onLeave={() => {
            messaging.leaveGroup(group.id).then(props.onBack, (error: unknown) => {
              log.app.warn("failed to leave group", errorText(error));
            });
          }}
        />
      ) : null}
      <MessageList
        conversationKey={group.id}
        items={textRows}
        ready={ready}
        emptyText="No messages yet. Say something to the group."
        newestIsOwn={newest?.message.senderPeerId === localPeerId}
        onNewContent={markSeen}
        renderRow={renderRow}
      />
      <IncomingAnnouncer items={textRows} ready={ready} localPeerId={localPeerId} />
      {replyTo ? (
        <ReplyingTo
          replyTo={replyTo}
          localPeerId={localPeerId}
          authorName={authorName}
          onCancel={() => {
            setReplyToId(null);
          }}
        />
      ) : null}
      {isMember ? (
        <Composer name={group.name} sendLabel="send" sendText="send" onSubmit={send} />
      ) : (
        <p className="group-not-member" role="status">
          {NO_LONGER_MEMBER_TEXT}
        </p>
      )}
    </section>
  );
}
