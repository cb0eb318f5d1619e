import type { Invoke } from "../native/bridgeMessages";
import { identityCommands, type IdentityInfo } from "../native/identityCommands";
import { invoke as defaultInvoke } from "../native/invoke";
import { runtimeConfig as defaultRuntimeConfig, type RuntimeConfig } from "../native/runtimeConfig";
import { PeerMessageHandlers } from "../protocol/handlerRegistry";
import {
  applicationGuards,
  PeerMessageDispatcher,
  type DispatchGuards,
} from "../protocol/handlePeerMessage";
import type { CrSyncState, MessagingContext, Ref } from "../protocol/messagingContext";
import { isKeyHex } from "../protocol/valueChecks";
import { getCachedLocation, locateSelf } from "../relay/location";
import type { GeoPoint, NetworkTopology, RelayPeer } from "../relay/relayMessages";
import { RelayClient, type RelaySocket } from "../relay/RelayClient";
import { ServerList } from "../relay/ServerList";
import { log } from "../base/logger";
import { ChannelOpenSteps, type OpenStepContext } from "./channelOpenSteps";
import { ConnectionManager } from "./ConnectionManager";
import { IceServerList } from "./iceServers";
import { LinkProofs } from "./linkProofs";
import type { KnownKeyRow, NetworkFeatures } from "./networkFeatures";
import { NetworkState } from "./networkState";
import type { PeerLink } from "./PeerLink";
import { PeerWiring, type PeerWiringHost } from "./peerWiring";
import type { PeerConnectionFactory } from "./webrtc";

/** Interval of the reachability check while the relay connection is up. */
export const REACHABILITY_INTERVAL_MS = 30_000;
/** Delay of the reachability check after each relay connection. */
export const REACHABILITY_AFTER_CONNECT_MS = 500;

export interface NetworkSessionOptions {
  invoke?: Invoke;
  runtimeConfig?: () => Promise<RuntimeConfig>;
  /** The known relay nodes; made from the runtime configuration's default node when absent. */
  serverList?: ServerList;
  openSocket?: (url: string) => RelaySocket;
  createPeerConnection?: PeerConnectionFactory;
  /** A fresh own location; the platform's geolocation with the IP fallback when absent. */
  locate?: (config: RuntimeConfig) => Promise<GeoPoint | null>;
  /** The cached own location for the first `register`. */
  cachedLocation?: () => GeoPoint | null;
  features?: NetworkFeatures;
  guards?: DispatchGuards;
  /** Made for every relay client, e.g. to observe it in tests. */
  relayClientCreated?: (client: RelayClient) => void;
}

function defaultLocate(config: RuntimeConfig): Promise<GeoPoint | null> {
  return locateSelf({
    ...(typeof navigator !== "undefined" && "geolocation" in navigator
      ? { geolocation: navigator.geolocation }
      : {}),
    fetch: (url, init) => fetch(url, { ...init, cache: "no-store" }),
    ipLocationUrl: config.ipLocationUrl,
  });
}

/**
 * One running peer network: reads the identity, keeps the relay connection, links to every
 * reachable peer, checks and routes what they send, and exposes the network's state to the user
 * interface. Started once; stopped when its screen goes.
 */
export class NetworkSession implements PeerWiringHost {
  readonly state = new NetworkState();
  readonly handlers = new PeerMessageHandlers();
  readonly openSteps = new ChannelOpenSteps();
  readonly iceServers = new IceServerList();
  readonly connMgr: ConnectionManager;
  /** Peers that were sent a contact request during this run. */
  readonly contactRequestsSent = new Set<string>();
  readonly identityRef: Ref<IdentityInfo | null> = { current: null };
  /** Peer ID → verified X25519 public key; the own key under the own peer ID. */
  readonly peerX25519Ref: Ref<Map<string, string>> = { current: new Map() };
  readonly crSyncMap = new Map<string, CrSyncState>();
  localSiteId: string | null = null;
  ownX25519Key: string | null = null;
  serverList: ServerList | null;
  /** The core's version (runtime configuration), sent in the key exchange. */
  private appVersion = "";

  private readonly invoke: Invoke;
  private readonly features: NetworkFeatures;
  private readonly dispatcher: PeerMessageDispatcher;
  private readonly wiring: PeerWiring;
  private readonly linkProofs: LinkProofs;
  private relayClient: RelayClient | null = null;
  private started = false;
  private running = false;
  private reachabilityTimer: ReturnType<typeof setInterval> | null = null;
  private readonly pendingTimers = new Set<ReturnType<typeof setTimeout>>();

  constructor(private readonly options: NetworkSessionOptions = {}) {
    this.invoke = options.invoke ?? defaultInvoke;
    this.features = options.features ?? {};
    this.serverList = options.serverList ?? null;
    this.connMgr = new ConnectionManager(
      {
        iceServers: this.iceServers,
        localPeerId: () => this.localPeerId,
        ...(options.createPeerConnection
          ? { createPeerConnection: options.createPeerConnection }
          : {}),
      },
      () => {
        this.state.update({
          connectedPeerIds: this.connMgr.getConnectedPeerIds(),
          reconnectingPeerIds: this.connMgr.getReconnectingPeerIds(),
          linkProofs: this.connMgr.getLinkProofStates(),
        });
      },
    );
    this.linkProofs = new LinkProofs(
      this.invoke,
      this.connMgr,
      () => this.localPeerId,
      () => {
        this.connMgr.notifyConnectionsChanged();
      },
    );
    this.dispatcher = new PeerMessageDispatcher(this.handlers, options.guards ?? applicationGuards);
    this.wiring = new PeerWiring(
      this,
      this.connMgr,
      this.iceServers,
      this.openSteps,
      this.dispatcher,
    );
    this.openSteps.register("link-proof", (context) => {
      this.linkProofs.begin(context);
    });
    this.handlers.register("link-proof", (_context, peerId, message) =>
      this.linkProofs.receive(peerId, message),
    );
    this.openSteps.register("key-exchange", (context) => this.sendKeyExchange(context));
    this.openSteps.register("known-servers", (context) => {
      const urls = this.serverList?.getKnownServers() ?? [];
      if (urls.length > 0) context.send({ type: "known-servers", urls });
    });
    this.handlers.register("known-servers", (_context, _peerId, message) => {
      if (message.urls.length > 0) this.serverList?.mergeKnownServers(message.urls);
    });
    this.features.registerHandlers?.(this.handlers);
    this.features.registerOpenSteps?.(this.openSteps);
  }

  /** Own peer ID, or "" before the identity is read. */
  get localPeerId(): string {
    return this.identityRef.current?.public_key ?? "";
  }

  get relay(): RelayClient | null {
    return this.relayClient;
  }

  isRunning(): boolean {
    return this.running;
  }

  /** Start-up steps still pending look here after each await. */
  private stopped(): boolean {
    return !this.running;
  }

  /**
   * Starts the network once: features' preparation and store loads, identity, own X25519 key,
   * pinned keys, site ID, then the relay connection, the own location, presence and the
   * reachability check. Without an identity nothing connects.
   */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    this.running = true;
    this.features.prepare?.();
    for (const load of this.features.loads ?? []) {
      try {
        await load();
      } catch (error) {
        log.app.warn("store load failed:", error);
      }
      if (this.stopped()) return;
    }

    const identity = await this.readIdentity();
    if (!identity || this.stopped()) return;
    this.identityRef.current = identity;
    this.state.update({ identity });

    await this.loadOwnKey(identity.public_key);
    if (this.stopped()) return;
    await this.loadKnownKeys();
    if (this.stopped()) return;
    await this.loadSiteId();
    if (this.stopped()) return;

    let config: RuntimeConfig;
    try {
      config = await (this.options.runtimeConfig ?? defaultRuntimeConfig)();
    } catch (error) {
      log.discovery.error("runtime configuration unavailable, not connecting:", error);
      return;
    }
    if (this.stopped()) return;
    this.appVersion = config.version;
    this.serverList ??= new ServerList(config.relayUrl);
    this.connectRelay(identity);

    void this.locateAndReport(config);
    this.features.presence?.start();
    this.reachabilityTimer = setInterval(() => {
      if (this.state.snapshot().connected) this.wiring.reachabilityCheck();
    }, REACHABILITY_INTERVAL_MS);
  }

  /** Disconnects the relay, closes every link and stops everything the session started. */
  stop(): void {
    if (this.stopped()) return;
    this.running = false;
    this.relayClient?.disconnect();
    this.closeAllLinks();
    this.features.stop?.();
    this.features.presence?.stop();
    if (this.reachabilityTimer !== null) clearInterval(this.reachabilityTimer);
    this.reachabilityTimer = null;
    for (const timer of this.pendingTimers) clearTimeout(timer);
    this.pendingTimers.clear();
  }

  /**
   * Moves to another relay node: every link closes, the relay client goes to `url` at once and
   * the node becomes the preferred one. `hopping` holds until the next relay connection.
   */
  switchNode(url: string): void {
    this.state.update({ hopping: true });
    this.closeAllLinks();
    this.connMgr.notifyConnectionsChanged();
    this.relayClient?.connectToServer(url);
    this.serverList?.setPreferredServer(url);
  }

  /**
   * Stores the own display name (`update_display_name`). From then on the session's identity,
   * and so every message sent, carries it; the relay node hears it at the next registration.
   */
  async updateDisplayName(displayName: string): Promise<void> {
    await identityCommands(this.invoke).updateDisplayName(displayName);
    const identity = this.identityRef.current;
    if (identity) {
      const renamed = { ...identity, display_name: displayName };
      this.identityRef.current = renamed;
      this.state.update({ identity: renamed });
    }
    this.relayClient?.rename(displayName);
  }

  /** Closes every link; links closed from this side tell no one, so the features clean up here. */
  private closeAllLinks(): void {
    for (const peerId of this.connMgr.closeAll()) this.linkClosed(peerId);
  }

  /** "online", "away" or "offline": reachable peers (open link or listed in the map) are online
   * unless they told otherwise. */
  getPeerPresence(peerId: string): "online" | "away" | "offline" {
    const topology = this.state.snapshot().topology;
    const reachable =
      this.connMgr.get(peerId)?.isOpen() === true ||
      (topology?.peers.some((peer) => peer.peerId === peerId) ?? false);
    if (!reachable) return "offline";
    return this.features.presence?.statusOf(peerId) ?? "online";
  }

  /**
   * Whether the open link to `peerId` proved, under the peer's identity key, that it ends at that
   * peer. Features that carry anything but sealed chats on a link ask this first.
   */
  isLinkProven(peerId: string): boolean {
    return this.linkProofs.isProven(peerId);
  }

  /** The peer's current link, if any. */
  peerLink(peerId: string): PeerLink | undefined {
    return this.connMgr.get(peerId);
  }

  /** `isLinkProven` once the link's proof has settled (at most its time-out from now). */
  linkProofSettled(peerId: string): Promise<boolean> {
    return this.linkProofs.settledProof(peerId);
  }

  getPeerX25519Key(peerId: string): string | undefined {
    return this.peerX25519Ref.current.get(peerId);
  }

  dismissKeyRotation(oldPeerId: string): void {
    const rotations = this.state.snapshot().keyRotations;
    if (!rotations.some((notice) => notice.oldPeerId === oldPeerId)) return;
    this.state.update({
      keyRotations: rotations.filter((notice) => notice.oldPeerId !== oldPeerId),
    });
  }

  // --- what the peer wiring and the message handlers use ---------------------------------

  sendSignal(targetPeerId: string, payload: Parameters<RelayClient["sendSignal"]>[1]): void {
    this.relayClient?.sendSignal(targetPeerId, payload);
  }

  hasRelayClient(): boolean {
    return this.relayClient !== null;
  }

  peers(): readonly RelayPeer[] {
    return this.state.snapshot().peers;
  }

  setPeers(peers: readonly RelayPeer[]): void {
    this.state.update({ peers: [...peers] });
  }

  forgetPeerVersion(peerId: string): void {
    this.state.forgetPeerVersion(peerId);
  }

  isAcceptedContact(peerId: string): boolean {
    return this.features.contacts?.isAccepted(peerId) ?? false;
  }

  acceptedContactIds(): readonly string[] {
    return this.features.contacts?.acceptedIds() ?? [];
  }

  linkClosed(peerId: string): void {
    this.features.linkClosed?.(peerId);
  }

  track(peerId: string, event: RTCTrackEvent): void {
    this.features.track?.(peerId, event);
  }

  /** The context of one received frame, built from the values of this moment. */
  messagingContext(): MessagingContext {
    return {
      connMgr: this.connMgr,
      identityRef: this.identityRef,
      peerX25519Ref: this.peerX25519Ref,
      crSyncMap: this.crSyncMap,
      localSiteId: this.localSiteId,
      localPeerId: this.identityRef.current?.public_key ?? null,
      peers: this.state.snapshot().peers,
      group: (groupId) => this.features.group?.(groupId),
      onKeyVerified: () => {
        this.bumpPeerKeyVersion();
      },
      onKeyWarning: (peerId, warning) => {
        this.state.update({
          keyWarnings: new Map(this.state.snapshot().keyWarnings).set(peerId, warning),
        });
      },
      onCallSignal: (peerId, message) => {
        this.features.callSignal?.(peerId, message);
      },
      onPeerVersion: (peerId, version) => {
        this.state.setPeerVersion(peerId, version);
      },
      onKeyRotated: (oldPeerId, newPeerId) => {
        this.state.update({
          keyRotations: [
            ...this.state.snapshot().keyRotations,
            { oldPeerId, newPeerId, timestamp: Date.now() },
          ],
        });
      },
    };
  }

  // --- start-up steps ----------------------------------------------------------------------

  private async readIdentity(): Promise<IdentityInfo | null> {
    try {
      const identity = await this.invoke<IdentityInfo | null>("get_identity_info");
      if (identity && typeof identity.public_key === "string" && identity.public_key !== "") {
        return identity;
      }
    } catch (error) {
      log.app.warn("no identity loaded, the network stays off:", error);
      return null;
    }
    log.app.warn("no identity loaded, the network stays off");
    return null;
  }

  private async loadOwnKey(peerId: string): Promise<void> {
    try {
      const key = await this.invoke<string>("get_x25519_public_key");
      this.ownX25519Key = key;
      this.peerX25519Ref.current.set(peerId, key);
      log.crypto.info("X25519 public key:", `${key.slice(0, 8)}...`);
    } catch {
      log.crypto.warn("failed to derive X25519 key");
    }
  }

  private async loadKnownKeys(): Promise<void> {
    let rows: KnownKeyRow[];
    try {
      rows = await this.invoke<KnownKeyRow[]>("db_get_all_known_keys");
    } catch {
      log.crypto.warn("failed to load known keys");
      return;
    }
    const keys = this.peerX25519Ref.current;
    for (const row of rows) {
      // A rotation pins a placeholder until the new key is exchanged; only real keys are used.
      if (!keys.has(row.peerId) && isKeyHex(row.x25519Public)) {
        keys.set(row.peerId, row.x25519Public);
      }
    }
    this.features.knownKeyNames?.(rows);
    if (rows.length > 0) {
      this.bumpPeerKeyVersion();
      log.crypto.info(`loaded ${rows.length} known peer keys`);
    }
  }

  private async loadSiteId(): Promise<void> {
    try {
      const siteId = await this.invoke<string>("db_get_site_id");
      this.localSiteId = siteId;
      log["cr-sync"].info("local site ID:", `${siteId.slice(0, 8)}...`);
    } catch {
      log["cr-sync"].warn("failed to generate site ID");
    }
  }

  private connectRelay(identity: IdentityInfo): void {
    const serverList = this.serverList;
    if (!serverList) return;
    const client = new RelayClient({
      peerId: identity.public_key,
      displayName: identity.display_name ?? "",
      servers: serverList,
      geo: (this.options.cachedLocation ?? (() => getCachedLocation()))(),
      ...(this.options.openSocket ? { openSocket: this.options.openSocket } : {}),
      handlers: {
        onConnected: (url) => {
          this.state.update({
            connected: true,
            reconnectAttempt: 0,
            connectedServerUrl: url,
            hopping: false,
          });
          this.later(REACHABILITY_AFTER_CONNECT_MS, () => {
            this.wiring.reachabilityCheck();
          });
        },
        onDisconnected: () => {
          this.state.update({ connected: false });
        },
        onReconnecting: (attempt) => {
          this.state.update({ reconnectAttempt: attempt });
        },
        onPeerList: (peers) => {
          this.wiring.onPeerList(peers);
        },
        onPeerJoined: (peer) => {
          this.wiring.onPeerJoined(peer);
        },
        onPeerLeft: (peerId) => {
          this.wiring.onPeerLeft(peerId);
        },
        onSignal: (fromPeerId, payload) => {
          this.wiring.onSignal(fromPeerId, payload);
        },
        onChallenge: (nonce) => {
          void this.answerChallenge(nonce);
        },
        onNetworkMap: (topology) => {
          this.networkMapReceived(topology);
        },
        onIceServers: (servers) => {
          this.wiring.onIceServers(servers);
        },
      },
    });
    this.relayClient = client;
    this.options.relayClientCreated?.(client);
    client.connect();
  }

  private async locateAndReport(config: RuntimeConfig): Promise<void> {
    let geo: GeoPoint | null = null;
    try {
      geo = await (this.options.locate ?? defaultLocate)(config);
    } catch {
      geo = null;
    }
    if (geo !== null && this.running) this.relayClient?.updateGeo(geo);
  }

  private async answerChallenge(nonce: string): Promise<void> {
    try {
      const signature = await this.invoke<string>("sign_relay_challenge", { nonceHex: nonce });
      this.relayClient?.sendChallengeResponse(signature);
    } catch (error) {
      log.auth.error("failed to sign challenge:", error instanceof Error ? error.message : error);
    }
  }

  private networkMapReceived(topology: NetworkTopology): void {
    this.state.update({ topology });
    this.serverList?.mergeKnownServers(topology.servers.map((server) => server.url));
  }

  private async sendKeyExchange(context: OpenStepContext): Promise<void> {
    const key = this.ownX25519Key;
    if (key === null) return;
    let signature: string;
    try {
      signature = await this.invoke<string>("sign_key_exchange", { x25519PublicHex: key });
    } catch (error) {
      log.crypto.error(
        "failed to sign key exchange — skipping (unsigned keys are a MITM risk):",
        error instanceof Error ? error.message : error,
      );
      return;
    }
    context.send({
      type: "key-exchange",
      x25519PublicKey: key,
      signature,
      sigv: 2,
      appVersion: this.appVersion,
    });
  }

  private bumpPeerKeyVersion(): void {
    this.state.update({ peerKeyVersion: this.state.snapshot().peerKeyVersion + 1 });
  }

  private later(ms: number, action: () => void): void {
    const timer = setTimeout(() => {
      this.pendingTimers.delete(timer);
      if (this.running) action();
    }, ms);
    this.pendingTimers.add(timer);
  }
}
