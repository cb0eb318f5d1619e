import { log } from "../base/logger";
import { deviceId as storedDeviceId } from "./deviceId";
import {
  MAX_RELAY_MESSAGE_CHARS,
  readRelayMessage,
  type GeoPoint,
  type IceServerEntry,
  type NetworkTopology,
  type RelayInbound,
  type RelayPeer,
  type SignalPayload,
} from "./relayMessages";

/** Silence after which the relay counts as gone: a ping every 30 s plus 10 s of grace. */
export const HEARTBEAT_LIMIT_MS = 40_000;
const MAX_RECONNECT_DELAY_MS = 30_000;
const BASE_RECONNECT_DELAY_MS = 1000;
const RECONNECT_JITTER_MS = 500;

/** The delay before reconnection attempt n (from 1), without its jitter. */
export function reconnectDelay(attempt: number): number {
  return Math.min(MAX_RECONNECT_DELAY_MS, BASE_RECONNECT_DELAY_MS * 2 ** (attempt - 1));
}

/** Callbacks to the relay client's owner, each optional. */
export interface RelayHandlers {
  onConnected?(url: string): void;
  onDisconnected?(): void;
  onReconnecting?(attempt: number): void;
  onPeerList?(peers: RelayPeer[]): void;
  onPeerJoined?(peer: RelayPeer): void;
  onPeerLeft?(peerId: string): void;
  onSignal?(fromPeerId: string, payload: SignalPayload): void;
  onChallenge?(nonce: string): void;
  onNetworkMap?(topology: NetworkTopology): void;
  onIceServers?(servers: IceServerEntry[]): void;
}

/** The part of a WebSocket the relay client uses. */
export interface RelaySocket {
  readonly readyState: number;
  send(text: string): void;
  close(): void;
  onopen: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
}

const SOCKET_OPEN = 1;

/** Where the relay client finds the relay nodes it may use (the server list). */
export interface RelayServerSource {
  getKnownServers(): string[];
  getPreferredServer(): string | null;
}

export interface RelayClientOptions {
  peerId: string;
  displayName: string;
  handlers: RelayHandlers;
  servers: RelayServerSource;
  /** The cached own location, sent with `register` when known. */
  geo?: GeoPoint | null;
  openSocket?: (url: string) => RelaySocket;
  deviceId?: () => string;
  random?: () => number;
}

/** A message to the relay node. */
export type RelayOutbound =
  | { type: "register"; peerId: string; displayName: string; deviceId: string; geo?: GeoPoint }
  | { type: "challenge-response"; signature: string }
  | { type: "signal"; targetPeerId: string; payload: SignalPayload }
  | { type: "geo-update"; geo: GeoPoint }
  | { type: "pong" };

/**
 * One WebSocket connection to one relay node at a time: registers, answers pings, validates
 * every message before the owner sees it, and reconnects by itself with exponential backoff,
 * moving along the known-server list. Everything runs on the page's event thread.
 */
export class RelayClient {
  readonly peerId: string;
  private displayName: string;
  private readonly handlers: RelayHandlers;
  private readonly servers: RelayServerSource;
  private readonly openSocket: (url: string) => RelaySocket;
  private readonly deviceId: () => string;
  private readonly random: () => number;

  private ws: RelaySocket | null = null;
  private heartbeatTimeout: ReturnType<typeof setTimeout> | null = null;
  private reconnectTimeout: ReturnType<typeof setTimeout> | null = null;
  private shouldReconnect = true;
  private reconnectAttempt = 0;
  private serverIndex = 0;
  private currentServerUrl = "";
  private targetUrl: string | null = null;
  private geo: GeoPoint | null;

  constructor(options: RelayClientOptions) {
    this.peerId = options.peerId;
    this.displayName = options.displayName;
    this.handlers = options.handlers;
    this.servers = options.servers;
    this.geo = options.geo ?? null;
    this.openSocket = options.openSocket ?? ((url) => new WebSocket(url));
    this.deviceId = options.deviceId ?? (() => storedDeviceId());
    this.random = options.random ?? Math.random;
  }

  /** The URL of the socket last opened or tried. */
  get serverUrl(): string {
    return this.currentServerUrl;
  }

  get attempt(): number {
    return this.reconnectAttempt;
  }

  isOpen(): boolean {
    return this.ws?.readyState === SOCKET_OPEN;
  }

  /** Chooses a node, opens the socket and starts the heartbeat limit at once. */
  connect(): void {
    this.shouldReconnect = true;
    this.clearTimers();
    // A socket still held here would otherwise live on beside the new one.
    this.dropSocketSilently();
    const url = this.chooseUrl();
    if (url === undefined) {
      log.discovery.warn("no server URLs available, skipping connection");
      return;
    }
    this.currentServerUrl = url;
    log.discovery.info(`connecting to ${url}`);
    let socket: RelaySocket;
    try {
      socket = this.openSocket(url);
    } catch (error) {
      log.discovery.warn(`could not open ${url}:`, error);
      this.afterClose();
      return;
    }
    this.ws = socket;
    socket.onopen = () => {
      if (socket === this.ws) this.handleOpen();
    };
    socket.onclose = () => {
      if (socket === this.ws) this.afterClose();
    };
    socket.onmessage = (event) => {
      if (socket === this.ws) this.handleFrame(event.data);
    };
    socket.onerror = () => {
      // The close event that follows does the work.
    };
    this.startHeartbeat();
  }

  /** Stops for good: the close still reaches `onDisconnected`, but nothing reconnects. */
  disconnect(): void {
    this.shouldReconnect = false;
    this.clearTimers();
    this.ws?.close();
  }

  /**
   * Moves to `url` at once. The current socket is closed without a word (no `onDisconnected`, no
   * reconnection); the attempt count stays until the new socket opens.
   */
  connectToServer(url: string): void {
    this.targetUrl = url;
    this.dropSocketSilently();
    this.clearTimers();
    this.connect();
  }

  /** The own display name for every later `register` (the relay keeps the one it was given). */
  rename(displayName: string): void {
    this.displayName = displayName;
  }

  /** Keeps the own location; sends it at once when connected, else with the next `register`. */
  updateGeo(geo: GeoPoint | null): void {
    this.geo = geo;
    if (geo !== null && this.isOpen()) this.send({ type: "geo-update", geo });
  }

  sendChallengeResponse(signature: string): void {
    this.send({ type: "challenge-response", signature });
  }

  sendSignal(targetPeerId: string, payload: SignalPayload): void {
    this.send({ type: "signal", targetPeerId, payload });
  }

  /** Sends while the socket is open; otherwise the message is lost (there is no queue). */
  send(message: RelayOutbound): void {
    const socket = this.ws;
    if (socket?.readyState !== SOCKET_OPEN) return;
    const text = JSON.stringify(message);
    if (text.length > MAX_RELAY_MESSAGE_CHARS) {
      log.discovery.warn("outgoing signaling message too large, dropping");
      return;
    }
    socket.send(text);
  }

  private chooseUrl(): string | undefined {
    if (this.targetUrl !== null) {
      const target = this.targetUrl;
      this.targetUrl = null;
      return target;
    }
    const list = this.servers.getKnownServers();
    if (list.length === 0) return undefined;
    if (this.serverIndex === 0) {
      const preferred = this.servers.getPreferredServer();
      return preferred !== null && list.includes(preferred) ? preferred : list[0];
    }
    return list[this.serverIndex % list.length];
  }

  private handleOpen(): void {
    this.reconnectAttempt = 0;
    this.serverIndex = 0;
    this.send({
      type: "register",
      peerId: this.peerId,
      displayName: this.displayName,
      deviceId: this.deviceId(),
      ...(this.geo === null ? {} : { geo: this.geo }),
    });
    this.handlers.onConnected?.(this.currentServerUrl);
  }

  /** Forgets the socket, tells the owner and, unless stopped, schedules the next attempt. */
  private afterClose(): void {
    this.clearTimers();
    this.ws = null;
    this.handlers.onDisconnected?.();
    if (!this.shouldReconnect) return;
    const attempt = (this.reconnectAttempt += 1);
    const list = this.servers.getKnownServers();
    const position = Math.max(0, list.indexOf(this.currentServerUrl));
    this.serverIndex = list.length === 0 ? 0 : (position + attempt - 1) % list.length;
    log.discovery.info(`will try ${list[this.serverIndex] ?? "nothing"} (attempt #${attempt})`);
    this.handlers.onReconnecting?.(attempt);
    const delay = reconnectDelay(attempt) + Math.floor(this.random() * RECONNECT_JITTER_MS);
    this.reconnectTimeout = setTimeout(() => {
      this.reconnectTimeout = null;
      this.connect();
    }, delay);
  }

  private handleFrame(data: unknown): void {
    if (typeof data !== "string") return;
    if (data.length > MAX_RELAY_MESSAGE_CHARS) {
      log.discovery.warn("rejected oversized signaling message");
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(data);
    } catch (error) {
      log.discovery.error("failed to parse server message:", error);
      return;
    }
    const reading = readRelayMessage(parsed);
    if (reading.kind === "invalid") log.discovery.warn(reading.warning);
    if (reading.kind === "accepted") this.deliver(reading.message);
  }

  private deliver(message: RelayInbound): void {
    const { handlers } = this;
    switch (message.type) {
      case "peer-list":
        handlers.onPeerList?.(message.peers);
        break;
      case "peer-joined":
        handlers.onPeerJoined?.(message.peer);
        break;
      case "peer-left":
        handlers.onPeerLeft?.(message.peerId);
        break;
      case "signal":
        handlers.onSignal?.(message.fromPeerId, message.payload);
        break;
      case "challenge":
        handlers.onChallenge?.(message.nonce);
        break;
      case "ping":
        this.send({ type: "pong" });
        this.startHeartbeat();
        break;
      case "network-map":
        handlers.onNetworkMap?.(message.topology);
        break;
      case "ice-servers":
        handlers.onIceServers?.(message.servers);
        break;
      case "error":
        log.discovery.error(message.message);
        break;
    }
  }

  /**
   * (Re)starts the limit on the relay's silence. When it passes, the socket is closed and its
   * close handled at once, without waiting for a closing handshake a dead node never answers.
   */
  private startHeartbeat(): void {
    if (this.heartbeatTimeout !== null) clearTimeout(this.heartbeatTimeout);
    this.heartbeatTimeout = setTimeout(() => {
      this.heartbeatTimeout = null;
      log.discovery.warn("heartbeat timeout, closing");
      if (this.dropSocketSilently()) this.afterClose();
    }, HEARTBEAT_LIMIT_MS);
  }

  /** Detaches the current socket's handlers and closes it; answers whether there was one. */
  private dropSocketSilently(): boolean {
    const socket = this.ws;
    if (!socket) return false;
    socket.onopen = null;
    socket.onclose = null;
    socket.onmessage = null;
    socket.onerror = null;
    this.ws = null;
    try {
      socket.close();
    } catch {
      // Closing a socket that is already gone changes nothing.
    }
    return true;
  }

  private clearTimers(): void {
    if (this.heartbeatTimeout !== null) clearTimeout(this.heartbeatTimeout);
    if (this.reconnectTimeout !== null) clearTimeout(this.reconnectTimeout);
    this.heartbeatTimeout = null;
    this.reconnectTimeout = null;
  }
}
