import type { SignalPayload } from "../relay/relayMessages";
import type { LinkProofState } from "./linkProof";
import { PeerLink, type PeerLinkDependencies, type PeerLinkHandlers } from "./PeerLink";
import { RetryScheduler } from "./RetryScheduler";

/**
 * The registry of peer links by peer ID (at most one per peer), with each peer's retries and the
 * peers whose link this side closed itself.
 */
export class ConnectionManager {
  private readonly connections = new Map<string, PeerLink>();
  private readonly explicitlyClosed = new Set<string>();
  readonly retryScheduler: RetryScheduler;

  constructor(
    private readonly linkDependencies: PeerLinkDependencies,
    private readonly onConnectionsChanged: () => void = () => undefined,
    retryScheduler: RetryScheduler = new RetryScheduler(),
  ) {
    this.retryScheduler = retryScheduler;
  }

  /**
   * The peer's live link unchanged (the given arguments are then not applied), or a new link
   * in place of a dead or missing one.
   */
  getOrCreate(
    peerId: string,
    sendSignal: (payload: SignalPayload) => void,
    handlers: PeerLinkHandlers,
  ): PeerLink {
    const existing = this.connections.get(peerId);
    if (existing?.isAlive()) return existing;
    if (existing) {
      existing.close();
      this.connections.delete(peerId);
    }
    const link = new PeerLink(peerId, sendSignal, handlers, this.linkDependencies);
    this.connections.set(peerId, link);
    return link;
  }

  get(peerId: string): PeerLink | undefined {
    return this.connections.get(peerId);
  }

  /** Forgets the peer's link without closing it. */
  delete(peerId: string): void {
    this.connections.delete(peerId);
  }

  /**
   * Closes the peer's link for good: marked explicitly closed, retry cancelled, no `onClose`.
   * Answers whether there was a link; its owner then does the clean-up of a closed link.
   */
  closeAndRemove(peerId: string): boolean {
    const link = this.connections.get(peerId);
    if (!link) return false;
    this.explicitlyClosed.add(peerId);
    this.retryScheduler.cancel(peerId);
    link.close();
    this.connections.delete(peerId);
    return true;
  }

  /**
   * Closes every link and forgets every retry and explicit close. Answers the peers whose link
   * it closed; their owner then does the clean-up of a closed link.
   */
  closeAll(): string[] {
    const closed = [...this.connections.keys()];
    for (const link of this.connections.values()) link.close();
    this.connections.clear();
    this.retryScheduler.cancelAll();
    this.explicitlyClosed.clear();
    return closed;
  }

  wasExplicitlyClosed(peerId: string): boolean {
    return this.explicitlyClosed.has(peerId);
  }

  clearExplicitClose(peerId: string): void {
    this.explicitlyClosed.delete(peerId);
  }

  getConnectedPeerIds(): Set<string> {
    const open = new Set<string>();
    for (const [peerId, link] of this.connections) if (link.isOpen()) open.add(peerId);
    return open;
  }

  /** The proof state of every open link whose proof has started. */
  getLinkProofStates(): Map<string, LinkProofState> {
    const states = new Map<string, LinkProofState>();
    for (const [peerId, link] of this.connections) {
      if (link.isOpen() && link.proof) states.set(peerId, link.proof.state);
    }
    return states;
  }

  notifyConnectionsChanged(): void {
    this.onConnectionsChanged();
  }

  isReconnecting(peerId: string): boolean {
    return this.retryScheduler.isRetrying(peerId);
  }

  getReconnectingPeerIds(): Set<string> {
    return this.retryScheduler.getRetryingPeerIds();
  }

  values(): PeerLink[] {
    return [...this.connections.values()];
  }

  /** Sends on the peer's open link and answers true; false when there is none open. */
  sendTo(peerId: string, text: string): boolean {
    const link = this.connections.get(peerId);
    if (!link?.isOpen()) return false;
    link.send(text);
    return true;
  }
}
