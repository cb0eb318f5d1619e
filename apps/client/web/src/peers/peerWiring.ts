import type { PeerMessageDispatcher } from "../protocol/handlePeerMessage";
import type { MessagingContext } from "../protocol/messagingContext";
import type { IceServerEntry, RelayPeer, SignalPayload } from "../relay/relayMessages";
import { log, peerForLog } from "../base/logger";
import { incrementMetric } from "../base/metrics";
import type { ChannelOpenSteps } from "./channelOpenSteps";
import type { ConnectionManager } from "./ConnectionManager";
import type { IceServerList } from "./iceServers";
import type { CloseReason, PeerLink } from "./PeerLink";

/** What the wiring needs of the network session that owns it. */
export interface PeerWiringHost {
  readonly localPeerId: string;
  /** Sends a signal through the relay client, if one exists. */
  sendSignal(targetPeerId: string, payload: SignalPayload): void;
  hasRelayClient(): boolean;
  peers(): readonly RelayPeer[];
  setPeers(peers: readonly RelayPeer[]): void;
  forgetPeerVersion(peerId: string): void;
  isAcceptedContact(peerId: string): boolean;
  acceptedContactIds(): readonly string[];
  messagingContext(): MessagingContext;
  /** The features' clean-up of a closed link (typing, transfers, call, presence). */
  linkClosed(peerId: string): void;
  track(peerId: string, event: RTCTrackEvent): void;
}

/**
 * The peer side of the network session: turns relay events into peer links (the greater peer ID
 * offers), runs the on-open steps, cleans up and retries closed links while the peer is listed
 * or an accepted contact, and hands every received frame to the dispatcher.
 */
export class PeerWiring {
  constructor(
    private readonly host: PeerWiringHost,
    private readonly connMgr: ConnectionManager,
    private readonly iceServers: IceServerList,
    private readonly openSteps: ChannelOpenSteps,
    private readonly dispatcher: PeerMessageDispatcher,
  ) {}

  onPeerList(peers: readonly RelayPeer[]): void {
    this.host.setPeers(peers);
    for (const { peerId } of peers) {
      this.connMgr.clearExplicitClose(peerId);
      this.connMgr.retryScheduler.reset(peerId);
      if (this.connMgr.get(peerId)?.isOpen()) continue;
      if (this.host.localPeerId < peerId) continue;
      this.offer(peerId, "createOffer failed:");
    }
    this.connMgr.notifyConnectionsChanged();
  }

  onPeerJoined(peer: RelayPeer): void {
    incrementMetric("connections.opened");
    this.connMgr.clearExplicitClose(peer.peerId);
    this.connMgr.retryScheduler.reset(peer.peerId);
    const others = this.host.peers().filter((entry) => entry.peerId !== peer.peerId);
    this.host.setPeers([...others, peer]);
    if (!this.connMgr.get(peer.peerId) && this.host.localPeerId >= peer.peerId) {
      this.offer(peer.peerId, "createOffer failed:");
    }
  }

  onPeerLeft(peerId: string): void {
    incrementMetric("connections.closed");
    this.host.forgetPeerVersion(peerId);
    this.host.setPeers(this.host.peers().filter((entry) => entry.peerId !== peerId));
    if (this.connMgr.closeAndRemove(peerId)) {
      this.connMgr.notifyConnectionsChanged();
      // Closed from this side, the link tells no one: its features clean up here (a call ends).
      this.host.linkClosed(peerId);
    }
  }

  onSignal(fromPeerId: string, payload: SignalPayload): void {
    this.connect(fromPeerId)
      .handleSignal(payload)
      .catch((error: unknown) => {
        log.webrtc.error("handleSignal failed:", error);
      });
  }

  onIceServers(servers: IceServerEntry[]): void {
    this.iceServers.replace(servers);
  }

  /**
   * Counts the accepted contacts that are neither listed by the relay, nor connected, nor
   * retrying, and logs them. It changes nothing.
   */
  reachabilityCheck(): void {
    const listed = new Set(this.host.peers().map((peer) => peer.peerId));
    const connected = this.connMgr.getConnectedPeerIds();
    let missing = 0;
    for (const peerId of this.host.acceptedContactIds()) {
      if (listed.has(peerId) || connected.has(peerId) || this.connMgr.isReconnecting(peerId)) {
        continue;
      }
      missing += 1;
      log.webrtc.debug(`contact ${peerForLog(peerId)} not in topology, waiting for discovery`);
    }
    if (missing > 0) log.webrtc.debug(`${missing} contacts not yet reachable via discovery`);
  }

  /** The peer's live link, or a new one with this wiring's handlers. */
  connect(peerId: string): PeerLink {
    const created: { link?: PeerLink } = {};
    const link = this.connMgr.getOrCreate(
      peerId,
      (payload) => {
        this.host.sendSignal(peerId, payload);
      },
      {
        onOpen: () => this.linkOpened(peerId),
        onClose: (reason) => {
          this.linkClosed(peerId, created.link, reason);
        },
        onMessage: (text) => {
          this.frameReceived(peerId, text);
        },
        onTrack: (event) => {
          this.host.track(peerId, event);
        },
        // The link closed for another device's offer: its signals go to the link in its place.
        onGiveWay: (payload) => {
          this.onSignal(peerId, payload);
        },
      },
    );
    created.link = link;
    return link;
  }

  private offer(peerId: string, failure: string): void {
    this.connect(peerId)
      .createOffer()
      .catch((error: unknown) => {
        log.webrtc.error(failure, error);
      });
  }

  private async linkOpened(peerId: string): Promise<void> {
    log.webrtc.info(`data channel open with ${peerForLog(peerId)}`);
    this.connMgr.retryScheduler.reset(peerId);
    this.connMgr.notifyConnectionsChanged();
    const link = this.connMgr.get(peerId);
    if (!link) return;
    await this.openSteps.run(peerId, link);
  }

  private linkClosed(peerId: string, link: PeerLink | undefined, reason: CloseReason | null) {
    log.webrtc.info(
      `data channel closed with ${peerForLog(peerId)}${reason === null ? "" : ` (${reason})`}`,
    );
    if (link !== undefined && this.connMgr.get(peerId) === link) this.connMgr.delete(peerId);
    this.connMgr.notifyConnectionsChanged();
    this.host.linkClosed(peerId);
    this.host.forgetPeerVersion(peerId);
    const inTopology = this.isListed(peerId);
    const contact = this.host.isAcceptedContact(peerId);
    if (this.connMgr.wasExplicitlyClosed(peerId) || !(inTopology || contact)) return;
    if (!this.host.hasRelayClient()) return;
    this.connMgr.retryScheduler.scheduleRetry(peerId, () => {
      this.retryFired(peerId, inTopology);
    });
    this.connMgr.notifyConnectionsChanged();
  }

  private retryFired(peerId: string, wasInTopology: boolean): void {
    if (wasInTopology ? !this.isListed(peerId) : !this.host.isAcceptedContact(peerId)) {
      this.connMgr.retryScheduler.cancel(peerId);
      this.connMgr.notifyConnectionsChanged();
      return;
    }
    if (wasInTopology) {
      this.offer(peerId, "retry createOffer failed:");
      return;
    }
    log.webrtc.debug(`contact ${peerForLog(peerId)} not in topology, waiting for discovery`);
  }

  private frameReceived(peerId: string, text: string): void {
    this.dispatcher.handle(this.host.messagingContext(), peerId, text).catch((error: unknown) => {
      log.webrtc.error("unhandled error in message handler:", error);
    });
  }

  private isListed(peerId: string): boolean {
    return this.host.peers().some((peer) => peer.peerId === peerId);
  }
}
