import { errorText } from "../base/errorText";
import { log, peerForLog } from "../base/logger";
import type { Invoke } from "../native/bridgeMessages";
import { MAX_CHANGES, MAX_SITE_VERSIONS } from "../protocol/limits";
import type { CrSyncState } from "../protocol/messagingContext";
import type { PeerMessageMap } from "../protocol/peerMessages";
import { isInteger } from "../protocol/valueChecks";
import { wire } from "../protocol/wire";
import type { ChatMessageRow } from "../stores/chatMessageRecord";
import { takeMergedDeletes, takeMergedRows } from "../stores/mergeIntake";
import type { MessageStore } from "../stores/messageStore";
import {
  filterChanges,
  rowWrites,
  sameRowWrite,
  touchedIds,
  type ReceivedChange,
} from "./changeFilter";
import { linkOpen, localIdentity, sendToPeer, type MessagingHost } from "./messagingHost";
import { pagesOf, sendPaced } from "./syncPaging";

/** Attempts of `startSync` while the link is not open, and the first wait (doubling). */
export const SYNC_START_ATTEMPTS = 3;
export const SYNC_START_RETRY_MS = 1000;
/** Wait after a local change before the own devices are told of it. */
export const PUSH_DEBOUNCE_MS = 200;
/** Changes read from the feed at a time. */
export const FEED_PAGE = 2000;
/** Ids read back from the database at a time after a merge. */
const ROWS_PER_LOOKUP = 500;

export interface ChangeExchangeDeps {
  host: MessagingHost;
  invoke: Invoke;
  messages: MessageStore;
  /** The message-list exchange, which takes over wherever changes may not flow. */
  sendSyncRequest(peerId: string): void;
  setTimer?: (ms: number, action: () => void) => () => void;
}

interface FeedRequest {
  siteId: string;
  since: number;
}

function startTimer(ms: number, action: () => void): () => void {
  const timer = setTimeout(action, ms);
  return () => {
    clearTimeout(timer);
  };
}

/**
 * The change exchange between devices of one identity: row changes of the `messages` table read
 * from one device's change feed and merged into the other's, over a link that proved it ends at
 * our own identity. Every other peer, and an own device whose link is not proven, gets the
 * message-list exchange instead.
 *
 * What arrives of a device's feed is kept under its site ID as the position up to which its
 * changes arrived complete (never lowered); the next request names it. Answers go out in pages a
 * link carries, one answer per peer at a time (a request meanwhile makes one more round); the
 * pages of one peer are merged one after another, in order.
 */
export class ChangeExchange {
  private readonly setTimer: (ms: number, action: () => void) => () => void;
  /** Per peer: an answer is being sent; the request that came meanwhile, if any. */
  private readonly serving = new Map<string, { again: FeedRequest | null }>();
  private readonly merging = new Map<string, Promise<void>>();
  /** The site ID each own-device link announced in its request. */
  private readonly linkSites = new Map<string, string>();
  private cancelPush: (() => void) | null = null;

  constructor(private readonly deps: ChangeExchangeDeps) {
    this.setTimer = deps.setTimer ?? startTimer;
  }

  private get map(): Map<string, CrSyncState> {
    return this.deps.host.crSyncMap;
  }

  /** Start-up load of the kept positions; rows of the older per-peer form are not taken. */
  async loadSyncStates(): Promise<void> {
    let rows: { peerId: string; siteId: string; lastSeenVersion: number }[];
    try {
      rows = await this.deps.invoke("db_get_cr_sync_states");
    } catch (error) {
      log["cr-sync"].warn("failed to load cr-sync states:", errorText(error));
      return;
    }
    let loaded = 0;
    for (const row of rows) {
      if (row.siteId === "" || row.peerId !== row.siteId) continue;
      this.map.set(row.siteId, { siteId: row.siteId, lastSeenVersion: row.lastSeenVersion });
      loaded += 1;
    }
    if (loaded > 0) log["cr-sync"].info(`loaded ${loaded} cr-sync states from disk`);
  }

  /**
   * Starts the exchange with a peer whose link opened (or that pushed): without a site ID, the
   * message list; with one, a "cr-sync-request" naming how far each own device's feed arrived.
   * For an own device the link's proof is awaited first; unproven, it gets the message list.
   */
  async startSync(peerId: string, attempt = 1): Promise<void> {
    const { host } = this.deps;
    const siteId = host.localSiteId;
    if (siteId === null) {
      this.deps.sendSyncRequest(peerId);
      return;
    }
    if (!linkOpen(host, peerId)) {
      if (attempt < SYNC_START_ATTEMPTS) {
        this.setTimer(SYNC_START_RETRY_MS * 2 ** (attempt - 1), () => {
          void this.startSync(peerId, attempt + 1);
        });
      }
      return;
    }
    if (this.isOwnDevice(peerId) && !(await host.linkProofSettled(peerId))) {
      log["cr-sync"].warn(
        `link to own device ${peerForLog(peerId)} not proven — message list only`,
      );
      this.deps.sendSyncRequest(peerId);
      return;
    }
    const states = [...this.map.values()].slice(-MAX_SITE_VERSIONS);
    const versions = Object.fromEntries(
      states.map((state) => [state.siteId, state.lastSeenVersion]),
    );
    // Older devices read only `sinceVersion`: the lowest position kept never skips a change.
    const sinceVersion =
      states.length === 0 ? 0 : Math.min(...states.map((s) => s.lastSeenVersion));
    sendToPeer(host, peerId, { type: "cr-sync-request", siteId, sinceVersion, versions });
  }

  /**
   * A "cr-sync-request": a peer of another identity, or an own device whose link is not proven,
   * is asked for the message list instead; an own device gets the changes it has not seen.
   */
  async receiveRequest(peerId: string, request: PeerMessageMap["cr-sync-request"]): Promise<void> {
    if (!this.isOwnDevice(peerId) || !(await this.deps.host.linkProofSettled(peerId))) {
      this.deps.sendSyncRequest(peerId);
      return;
    }
    this.linkSites.set(peerId, request.siteId);
    if (!this.map.has(request.siteId)) {
      this.map.set(request.siteId, { siteId: request.siteId, lastSeenVersion: 0 });
    }
    const ownSite = this.deps.host.localSiteId;
    const since =
      (ownSite !== null ? request.versions?.[ownSite] : undefined) ?? request.sinceVersion;
    await this.serve(peerId, { siteId: request.siteId, since });
  }

  /** A "cr-sync-response": merged in order after the peer's earlier pages, on a proven link only. */
  receiveResponse(peerId: string, response: PeerMessageMap["cr-sync-response"]): Promise<void> {
    if (!this.deps.host.isLinkProven(peerId)) {
      log["cr-sync"].warn(`ignored cr-sync-response from unproven link ${peerForLog(peerId)}`);
      return Promise.resolve();
    }
    const previous = this.merging.get(peerId) ?? Promise.resolve();
    const next = previous.then(() => this.merge(peerId, response));
    this.merging.set(peerId, next);
    void next.finally(() => {
      if (this.merging.get(peerId) === next) this.merging.delete(peerId);
    });
    return next;
  }

  /** A "cr-sync-push" of an own device on a proven link: ask it for what is new. */
  receivePush(peerId: string): void {
    if (!this.isOwnDevice(peerId) || !this.deps.host.isLinkProven(peerId)) {
      log["cr-sync"].debug(`ignored cr-sync-push from ${peerForLog(peerId)}`);
      return;
    }
    void this.startSync(peerId);
  }

  /** After a local change: tells the linked own device, 200 ms after the last of a burst. */
  schedulePush(): void {
    const me = localIdentity(this.deps.host);
    if (!me || !this.ownLinkReady(me.peerId)) return;
    this.cancelPush?.();
    this.cancelPush = this.setTimer(PUSH_DEBOUNCE_MS, () => {
      this.cancelPush = null;
      if (!this.ownLinkReady(me.peerId)) return;
      sendToPeer(this.deps.host, me.peerId, { type: "cr-sync-push" });
      log["cr-sync"].info("pushed sync notification to same-identity device");
    });
  }

  stop(): void {
    this.cancelPush?.();
    this.cancelPush = null;
  }

  private ownLinkReady(localPeerId: string): boolean {
    return linkOpen(this.deps.host, localPeerId) && this.deps.host.isLinkProven(localPeerId);
  }

  private isOwnDevice(peerId: string): boolean {
    return localIdentity(this.deps.host)?.peerId === peerId;
  }

  /** One answer at a time per peer; a request meanwhile makes one more round after it. */
  private async serve(peerId: string, request: FeedRequest): Promise<void> {
    const running = this.serving.get(peerId);
    if (running) {
      running.again = request;
      return;
    }
    const state: { again: FeedRequest | null } = { again: null };
    this.serving.set(peerId, state);
    try {
      let next: FeedRequest | null = request;
      while (next) {
        const sentUpTo = await this.sendFeed(peerId, next);
        next = state.again;
        state.again = null;
        if (next && sentUpTo !== null) next = { ...next, since: Math.max(next.since, sentUpTo) };
      }
    } finally {
      this.serving.delete(peerId);
    }
  }

  /**
   * Sends the feed past `since` that did not come from the asker, read in pages and sent in frames
   * within the link's limits, each frame naming the position up to which the feed has now been
   * sent whole. Answers that position, or null when the read failed or the link went.
   */
  private async sendFeed(peerId: string, { siteId, since }: FeedRequest): Promise<number | null> {
    const ownSite = this.deps.host.localSiteId ?? "";
    let cursor: { version: number; seq?: number } = { version: since };
    let sentUpTo = since;
    for (;;) {
      let read: ReceivedChange[];
      try {
        read = await this.deps.invoke<ReceivedChange[]>("db_get_changes_since", {
          peerSiteId: siteId,
          sinceVersion: cursor.version,
          ...(cursor.seq === undefined ? {} : { afterSeq: cursor.seq }),
          limit: FEED_PAGE,
        });
      } catch (error) {
        log["cr-sync"].warn("failed to get changes:", errorText(error));
        this.deps.sendSyncRequest(peerId);
        return null;
      }
      const more = read.length === FEED_PAGE;
      const page = more ? withoutTrailingWrite(read) : read;
      if (page.length === 0) return sentUpTo;
      const frames = pagesOf(page, MAX_CHANGES, sameRowWrite);
      const texts: string[] = [];
      let position = 0;
      for (const changes of frames) {
        position += changes.length;
        const complete = completePosition(changes, page[position], more);
        texts.push(
          wire({ type: "cr-sync-response", changes, dbVersion: complete, siteId: ownSite }),
        );
      }
      if (!(await sendPaced(this.deps.host.connMgr, peerId, texts))) return null;
      const last = page[page.length - 1];
      sentUpTo = Math.max(sentUpTo, completePosition(page, undefined, more));
      if (!more || last === undefined) return sentUpTo;
      cursor = { version: Number(last.dbVersion), seq: Number(last.seq) };
    }
  }

  private async merge(peerId: string, response: PeerMessageMap["cr-sync-response"]) {
    const { changes } = response;
    if (changes.length > MAX_CHANGES) {
      log["cr-sync"].warn(
        `rejected oversized cr-sync-response (${changes.length} changes) from ${peerForLog(peerId)}`,
      );
      return;
    }
    const filtered = filterChanges(changes);
    for (const line of filtered.warnings) log["cr-sync"].warn(line);
    if (filtered.overBudget !== null) {
      log["cr-sync"].warn(
        `rejected oversized changeset (${filtered.overBudget} bytes) from ${peerForLog(peerId)}`,
      );
    }
    const complete = filtered.overBudget === null;
    if (filtered.kept.length === 0 && !complete) return;
    try {
      if (filtered.kept.length > 0) {
        await this.deps.invoke<number>("db_apply_changes", { changes: filtered.kept });
      }
      if (complete) this.keepPosition(peerId, response);
      await this.takeIntoStore(filtered.kept);
    } catch (error) {
      log["cr-sync"].warn("failed to apply changes:", errorText(error));
    }
  }

  /** Raises (never lowers) the position kept for the sending device's feed, and persists it. */
  private keepPosition(peerId: string, response: PeerMessageMap["cr-sync-response"]): void {
    const siteId = response.siteId ?? this.linkSites.get(peerId);
    const version = response.dbVersion;
    if (siteId === undefined || !isInteger(version) || version <= 0) return;
    const state = this.map.get(siteId) ?? { siteId, lastSeenVersion: 0 };
    if (version <= state.lastSeenVersion) return;
    state.lastSeenVersion = version;
    this.map.set(siteId, state);
    this.deps
      .invoke("db_save_cr_sync_state", { peerId: siteId, siteId, lastSeenVersion: version })
      .catch((error: unknown) => {
        log["cr-sync"].warn("failed to persist cr sync state:", errorText(error));
      });
  }

  /** The rows the merge wrote or deleted, into the message store. */
  private async takeIntoStore(changes: readonly ReceivedChange[]): Promise<void> {
    const { deleted, written } = touchedIds(changes);
    takeMergedDeletes(this.deps.messages, deleted);
    for (let start = 0; start < written.length; start += ROWS_PER_LOOKUP) {
      const rows = await this.deps.invoke<ChatMessageRow[]>("db_get_messages_by_ids", {
        ids: written.slice(start, start + ROWS_PER_LOOKUP),
      });
      takeMergedRows(this.deps.messages, rows);
    }
  }
}

/** A full page read of the feed without its last row write, which may go on in the next read. */
function withoutTrailingWrite(read: readonly ReceivedChange[]): ReceivedChange[] {
  const writes = rowWrites(read);
  return writes.length > 1 ? writes.slice(0, -1).flat() : [...read];
}

/**
 * The feed position up to which everything has been sent once `sent` is: its last version when
 * the next change is of a later version or nothing follows, else the version before.
 */
function completePosition(
  sent: readonly ReceivedChange[],
  next: ReceivedChange | undefined,
  more: boolean,
): number {
  const last = Number(sent[sent.length - 1]?.dbVersion ?? 0);
  if (next === undefined) return more ? last - 1 : last;
  return Number(next.dbVersion) > last ? last : last - 1;
}
