import { useMemo, useRef, useState } from "react";
import type { HeldMessage } from "../../stores/chatMessageRecord";
import { errorText } from "../../base/errorText";
import type { DisplayStatus } from "../../stores/deliveryState";
import { log } from "../../base/logger";
import { useAppSession, useNetwork, useStoreVersions } from "../app/appSession";
import { ConversationFiles } from "../files/ConversationFiles";
import { FileOfferCard } from "../files/FileOfferCard";
import { FileStaging } from "../files/FileStaging";
import { PeerInfoDialog } from "../peerInfo/PeerInfoDialog";
import { Composer } from "./Composer";
import type { DisplayedMessage } from "./decryptForDisplay";
import { DirectHeader, type ContactStanding } from "./DirectHeader";
import { IncomingAnnouncer } from "./IncomingAnnouncer";
import { KeyBanners } from "./KeyBanners";
import { LinkWarning } from "./LinkWarning";
import { MessageList } from "./MessageList";
import { ReplyingTo } from "./ReplyBar";
import { SearchPanel } from "./SearchPanel";
import { messageRowFor, type RowContext } from "./messageRowFor";
import { NO_MESSAGES, useConversationRows } from "./useConversationRows";
import { useReactionLookup } from "./useReactionLookup";
import { directRowTarget, useRowActions } from "./useRowActions";
import { useSeenAndTyping } from "./useSeenAndTyping";
import "./conversation.css";

export interface DirectViewProps {
  peerId: string;
  peerName: string;
  sidebarOpen: boolean;
  onOpenSidebar: () => void;
  onClose?: () => void;
}

/**
 * Whether a row is the local user's own: sent by the user, and not a note to oneself that never
 * went out.
 */
export function isOwnRow(
  message: HeldMessage,
  localPeerId: string,
  status: DisplayStatus | undefined,
): boolean {
  return (
    message.senderPeerId === localPeerId &&
    (message.recipientPeerId !== localPeerId || status !== undefined)
  );
}

/**
 * The conversation with one peer: header, key banners, the message list, typing line, reply bar
 * and composer, with the search panel and the peer info dialog. Switching to another peer starts
 * from a fresh state (reply, edit, picker, panels, scroll).
 */
export function DirectView(props: DirectViewProps) {
  return <DirectConversation key={props.peerId} {...props} />;
}

function DirectConversation(props: DirectViewProps) {
  const { peerId, peerName } = props;
  const { session, messaging, stores } = useAppSession();
  const network = useNetwork();
  const { messages, contacts, reactions } = stores;
  useStoreVersions(
    messages.changes,
    contacts.changes,
    reactions.changes,
    messaging.presence.changes,
    messaging.calls.changes,
  );

  const localPeerId = network.identity?.public_key ?? session.localPeerId;
  const localName = network.identity?.display_name || "you";
  const connected = network.connectedPeerIds.has(peerId);

  const [replyToId, setReplyToId] = useState<string | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [peerInfoOpen, setPeerInfoOpen] = useState(false);
  const revealRef = useRef<((messageId: string) => void) | null>(null);

  const source = localPeerId === "" ? NO_MESSAGES : messages.getConversation(localPeerId, peerId);
  const { byId, byIdRef, rows, textRows, ready, showingRows } = useConversationRows(
    `${localPeerId}:${peerId}`,
    source,
    network.peerKeyVersion,
    async () => {
      if (localPeerId !== "") await messages.loadConversation(localPeerId, peerId);
    },
  );
  const target = useMemo(() => directRowTarget(messaging, peerId), [messaging, peerId]);
  const actions = useRowActions(target, byIdRef);
  const reactionsOf = useReactionLookup(reactions);
  const { markSeen, typing } = useSeenAndTyping(peerId);

  const authorName = (message: HeldMessage, own: boolean) => (own ? localName : message.senderName);
  const rowContext: RowContext = {
    localPeerId,
    byId,
    actions,
    reactionsOf,
    status: (message) => messages.getMessageStatus(message, localPeerId),
    isOwn: (message, status) => isOwnRow(message, localPeerId, status),
    authorName,
    onReply: setReplyToId,
    retry: true,
  };
  const renderRow = (item: DisplayedMessage) => {
    const { message } = item;
    if (message.messageType !== "file-offer") return messageRowFor(item, rowContext);
    const own = isOwnRow(message, localPeerId, rowContext.status(message));
    return <FileOfferCard message={message} own={own} senderName={authorName(message, own)} />;
  };

  // --- composer, search ----------------------------------------------------------------------

  const replyTo = replyToId === null ? undefined : byId.get(replyToId);

  const send = (text: string) => {
    typing.sent();
    const replyId = replyTo?.message.id;
    setReplyToId(null);
    messaging.sendChatMessage(peerId, text, replyId).catch((error: unknown) => {
      log.app.warn("failed to send message:", errorText(error));
    });
  };

  const showSearchHit = (messageId: string) => {
    setSearchOpen(false);
    revealRef.current?.(messageId);
  };

  // --- header facts --------------------------------------------------------------------------

  const contact = contacts.getContact(peerId);
  const standing: ContactStanding = !contact
    ? "none"
    : contact.status === "pending" && contact.direction === "outgoing"
      ? "requested"
      : "other";
  const version = network.peerVersions.get(peerId);
  const newest = rows[rows.length - 1];

  return (
    <section className="conversation" aria-label={`Conversation with ${peerName}`}>
      <DirectHeader
        peerId={peerId}
        peerName={peerName}
        sidebarOpen={props.sidebarOpen}
        onOpenSidebar={props.onOpenSidebar}
        {...(props.onClose ? { onClose: props.onClose } : {})}
        connected={connected}
        isBot={messaging.presence.isBot(peerId)}
        encrypted={session.peerX25519Ref.current.has(peerId)}
        {...(version !== undefined ? { version } : {})}
        contact={standing}
        onAddContact={() => {
          messaging.sendContactRequest(peerId).catch((error: unknown) => {
            log.app.warn("failed to send contact request:", errorText(error));
          });
        }}
        onOpenPeerInfo={() => {
          setPeerInfoOpen(true);
        }}
        onToggleSearch={() => {
          setSearchOpen((open) => !open);
        }}
        onClearChat={() => {
          void messages.deleteConversation(localPeerId, peerId);
        }}
        {...(connected && messaging.calls.activeCall === null
          ? {
              onCall: (mediaType: "audio" | "video") => {
                void messaging.calls.startCall(peerId, mediaType);
              },
            }
          : {})}
      />
      {searchOpen ? (
        <SearchPanel
          onSelect={showSearchHit}
          onClose={() => {
            setSearchOpen(false);
          }}
        />
      ) : null}
      <LinkWarning state={network.linkProofs.get(peerId)} />
      <KeyBanners
        peerName={peerName}
        keyChanged={network.keyWarnings.has(peerId)}
        rotations={network.keyRotations.filter((notice) => notice.oldPeerId === peerId)}
        onVerify={() => {
          setPeerInfoOpen(true);
        }}
        onAcknowledgeWarning={() => {
          messaging.dismissKeyWarning(peerId).catch((error: unknown) => {
            log.app.warn("failed to dismiss key warning:", errorText(error));
          });
        }}
        onAcknowledgeRotation={() => {
          session.dismissKeyRotation(peerId);
        }}
      />
      <MessageList
        conversationKey={peerId}
        items={rows}
        ready={ready}
        emptyText="No messages yet. Say something."
        newestIsOwn={newest?.message.senderPeerId === localPeerId}
        onNewContent={markSeen}
        renderRow={renderRow}
        revealRef={revealRef}
        onRowsDrawn={showingRows}
      />
      <ConversationFiles
        peerId={peerId}
        peerName={peerName}
        messages={rows.map((row) => row.message)}
      />
      <IncomingAnnouncer items={textRows} ready={ready} localPeerId={localPeerId} />
      {network.typingPeerIds.has(peerId) ? (
        <p className="conversation-typing">{`${peerName} is typing...`}</p>
      ) : null}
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
      <FileStaging peerId={peerId} linkOpen={connected} />
      <Composer
        name={peerName}
        sendLabel="Send message"
        sendText="send"
        onSubmit={send}
        onTextChange={(text) => {
          typing.changed(text);
        }}
      />
      {peerInfoOpen ? (
        <PeerInfoDialog
          peerId={peerId}
          peerName={peerName}
          isConnected={connected}
          presence={session.getPeerPresence(peerId)}
          localPeerId={localPeerId}
          onClose={() => {
            setPeerInfoOpen(false);
          }}
        />
      ) : null}
    </section>
  );
}
