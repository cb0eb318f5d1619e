import { log, peerForLog } from "../base/logger";
import { MAX_KNOWN_IDS, MAX_SYNCED_MESSAGES } from "../protocol/limits";
import type { PeerMessageMap } from "../protocol/peerMessages";
import { wire } from "../protocol/wire";
import type { GroupStore } from "../stores/groupStore";
import type { MessageStore } from "../stores/messageStore";
import { linkOpen, localIdentity, sendToPeer, type MessagingHost } from "./messagingHost";
import { pagesOf, sendPaced } from "./syncPaging";

/** Windows of one peer waiting to be answered; more are dropped. */
export const MAX_PENDING_WINDOWS = 64;
/**
 * An exchange this side asked for counts as running until this long has passed without an
 * answer page (a peer that lacks nothing sends none).
 */
export const ASKING_QUIET_MS = 3000;

type SyncRequest = PeerMessageMap["sync-request"];

export interface MessageListSyncDeps {
  host: MessagingHost;
  messages: MessageStore;
  groups: GroupStore;
  setTimer?: (ms: number, action: () => void) => () => void;
}

interface AskingRound {
  /** A request for the peer came while this round ran: one more round follows. */
  again: boolean;
  cancelQuiet: () => void;
}

function startTimer(ms: number, action: () => void): () => void {
  const timer = setTimeout(action, ms);
  return () => {
    clearTimeout(timer);
  };
}

/**
 * The message-list exchange: the asking side lists the ids it holds of the pair conversation and
 * the groups both sides share, in windows of at most 5000 ids with their id bounds, and the other
 * side answers each window with the messages it lacks, in pages a link carries. It needs nothing
 * but the message store, so it works with every peer.
 */
export class MessageListSync {
  /** Per peer: the answer being sent, and the windows waiting (one per window bounds). */
  private readonly answering = new Map<string, Map<string, SyncRequest>>();
  /** Per peer: the exchange this side asked for, while its answers may still come. */
  private readonly asking = new Map<string, AskingRound>();
  private readonly setTimer: (ms: number, action: () => void) => () => void;

  constructor(private readonly deps: MessageListSyncDeps) {
    this.setTimer = deps.setTimer ?? startTimer;
  }

  /**
   * Asks the peer for the messages of the shared conversations that this side lacks. One
   * exchange runs at a time per peer: a request while one runs makes one more round after it.
   */
  sendSyncRequest(peerId: string): void {
    const running = this.asking.get(peerId);
    if (running) {
      running.again = true;
      return;
    }
    const me = localIdentity(this.deps.host);
    if (!me || !linkOpen(this.deps.host, peerId)) return;
    const groupIds = this.sharedGroupIds(me.peerId, peerId);
    const round: AskingRound = { again: false, cancelQuiet: () => undefined };
    this.asking.set(peerId, round);
    const { messages } = this.deps;
    if (messages.isSharedLoaded(me.peerId, peerId, groupIds)) {
      this.ask(peerId, me.peerId, groupIds, round);
      return;
    }
    // The request lists every id this side has, so the conversations are read in first.
    void messages.loadShared(me.peerId, peerId, groupIds).then(() => {
      if (this.asking.get(peerId) !== round) return;
      if (!linkOpen(this.deps.host, peerId)) {
        this.asking.delete(peerId);
        return;
      }
      this.ask(peerId, me.peerId, groupIds, round);
    });
  }

  /** Sends the windows of the ids held of the shared conversations; the round then runs. */
  private ask(
    peerId: string,
    localPeerId: string,
    groupIds: readonly string[],
    round: AskingRound,
  ): void {
    const ids = this.deps.messages.getKnownIds(localPeerId, peerId, groupIds);
    for (const window of idWindows(ids)) {
      sendToPeer(this.deps.host, peerId, {
        type: "sync-request",
        conversationWith: localPeerId,
        ...window,
      });
    }
    this.awaitQuiet(peerId, round);
  }

  /** Forgets every running exchange and its timer. */
  stop(): void {
    for (const round of this.asking.values()) round.cancelQuiet();
    this.asking.clear();
  }

  /** (Re)starts the wait after which the round ends, and the next one starts if asked for. */
  private awaitQuiet(peerId: string, round: AskingRound): void {
    round.cancelQuiet();
    round.cancelQuiet = this.setTimer(ASKING_QUIET_MS, () => {
      if (this.asking.get(peerId) !== round) return;
      this.asking.delete(peerId);
      if (round.again) this.sendSyncRequest(peerId);
    });
  }

  /**
   * A "sync-request" of the peer: its windows are answered one after another; a window asked for
   * again before its answer started is answered once, for the later request.
   */
  async receiveRequest(peerId: string, request: SyncRequest): Promise<void> {
    if (!this.deps.host.identityRef.current) return;
    const queued = this.answering.get(peerId);
    const window = `${request.fromId ?? ""}\u0000${request.toId ?? ""}`;
    if (queued) {
      if (queued.size >= MAX_PENDING_WINDOWS && !queued.has(window)) {
        log["cr-sync"].warn(`dropped sync-request window from ${peerForLog(peerId)}: too many`);
        return;
      }
      queued.set(window, request);
      return;
    }
    const waiting = new Map<string, SyncRequest>();
    this.answering.set(peerId, waiting);
    try {
      let next: SyncRequest | undefined = request;
      while (next) {
        await this.answer(peerId, next);
        const [key, later] = waiting.entries().next().value ?? [];
        if (key !== undefined) waiting.delete(key);
        next = later;
      }
    } finally {
      this.answering.delete(peerId);
    }
  }

  /**
   * A "sync-response": each entry that belongs to what was asked of the peer is taken in if new.
   * An own message that comes back from its recipient was delivered, so it is stored as such and
   * not sent again.
   */
  receiveResponse(peerId: string, messages: PeerMessageMap["sync-response"]["messages"]): void {
    const me = localIdentity(this.deps.host);
    if (!me) return;
    const round = this.asking.get(peerId);
    if (round) this.awaitQuiet(peerId, round);
    let added = 0;
    let refused = 0;
    const delivered: string[] = [];
    for (const message of messages) {
      if (!this.belongsToExchange(me.peerId, peerId, message)) continue;
      if (message.messageType === "file-offer") continue;
      if (this.deps.messages.addMessage(message)) added += 1;
      else refused += 1;
      const ownToSender = message.senderPeerId === me.peerId && message.recipientPeerId === peerId;
      if (ownToSender && peerId !== me.peerId) delivered.push(message.id);
    }
    if (delivered.length > 0) this.deps.messages.markDelivered(delivered);
    if (refused > 0) {
      log["cr-sync"].info(
        `sync-response from ${peerId.slice(0, 8)}: ${added} new, ${refused} duplicate`,
      );
    }
  }

  private async answer(peerId: string, request: SyncRequest): Promise<void> {
    const me = localIdentity(this.deps.host);
    if (!me) return;
    const groupIds = this.sharedGroupIds(me.peerId, peerId);
    await this.deps.messages.loadShared(me.peerId, peerId, groupIds);
    const { delivery } = this.deps.messages;
    // An own message still queued goes out as a "chat" (notified and receipted) when its link
    // opens, and one whose storing failed when it is retried: neither goes in an answer.
    const unsent = (id: string, senderPeerId: string) =>
      senderPeerId === me.peerId && (delivery.isWaiting(id) || delivery.failed.has(id));
    // A file offer is recorded by each side under its own id (the offer itself travels as a
    // "file-offer"), so the other side's record would show as a second card of the same file.
    const missing = this.deps.messages
      .getMissingMessages(me.peerId, peerId, request.knownIds, groupIds)
      .filter(
        (m) =>
          inWindow(m.id, request) &&
          !unsent(m.id, m.senderPeerId) &&
          m.messageType !== "file-offer",
      );
    if (missing.length === 0 || !linkOpen(this.deps.host, peerId)) return;
    const frames = pagesOf(missing.map(carriedForm), MAX_SYNCED_MESSAGES).map((page) =>
      wire({ type: "sync-response", messages: page }),
    );
    await sendPaced(this.deps.host.connMgr, peerId, frames);
  }

  /** Sender and recipient are us and the peer, or it is a group of ours with both as members. */
  private belongsToExchange(
    localPeerId: string,
    peerId: string,
    message: PeerMessageMap["chat"]["message"],
  ): boolean {
    const { senderPeerId, recipientPeerId } = message;
    if (
      (senderPeerId === localPeerId && recipientPeerId === peerId) ||
      (senderPeerId === peerId && recipientPeerId === localPeerId)
    ) {
      return true;
    }
    const members = this.deps.groups.getGroup(recipientPeerId)?.members;
    return (
      members !== undefined &&
      members.includes(localPeerId) &&
      members.includes(peerId) &&
      members.includes(senderPeerId)
    );
  }

  private sharedGroupIds(localPeerId: string, peerId: string): string[] {
    return this.deps.groups
      .listGroups()
      .filter((group) => group.members.includes(localPeerId) && group.members.includes(peerId))
      .map((group) => group.id);
  }
}

/**
 * The known ids as requests of at most 5000 ids each. One window needs no bounds; more cover the
 * sorted ids in consecutive ranges, the first open below and the last open above, so that every id
 * the asker holds is in exactly one window's list.
 */
export function idWindows(
  ids: readonly string[],
): { knownIds: string[]; fromId?: string; toId?: string }[] {
  if (ids.length <= MAX_KNOWN_IDS) return [{ knownIds: [...ids] }];
  const sorted = [...ids].sort();
  const windows: { knownIds: string[]; fromId?: string; toId?: string }[] = [];
  for (let start = 0; start < sorted.length; start += MAX_KNOWN_IDS) {
    const end = start + MAX_KNOWN_IDS;
    const fromId = start === 0 ? undefined : sorted[start];
    const toId = end >= sorted.length ? undefined : sorted[end];
    windows.push({
      knownIds: sorted.slice(start, end),
      ...(fromId === undefined ? {} : { fromId }),
      ...(toId === undefined ? {} : { toId }),
    });
  }
  return windows;
}

function inWindow(id: string, { fromId, toId }: SyncRequest): boolean {
  return (fromId === undefined || id >= fromId) && (toId === undefined || id < toId);
}

/** A held message as "sync-response" carries it: the record without the local delivery state. */
function carriedForm(message: PeerMessageMap["chat"]["message"] & { deliveryStatus?: number }) {
  const carried = { ...message };
  delete carried.deliveryStatus;
  return carried;
}
