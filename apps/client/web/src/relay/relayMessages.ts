/**
 * The relay protocol's shapes and the checks every message from a relay node passes before its
 * handler sees it. Relay messages carry no protocol version.
 */

/** Largest relay message in either direction, in characters of JSON text. */
export const MAX_RELAY_MESSAGE_CHARS = 65_536;
/** Largest `peers` and `servers` array a relay may send. */
export const MAX_RELAY_LIST = 5000;

export interface RelayPeer {
  peerId: string;
  displayName: string;
  fingerprint: string;
}

export interface GeoPoint {
  lat: number;
  lng: number;
}

export type SignalPayload =
  | { type: "offer" | "answer"; sdp: string }
  | {
      type: "ice-candidate";
      candidate: string;
      sdpMid: string | null;
      sdpMLineIndex: number | null;
    };

export interface TopologyServer {
  url: string;
  peerCount: number;
  geo: GeoPoint | null;
  version?: string;
}

export interface TopologyPeer {
  peerId: string;
  displayName: string;
  fingerprint: string;
  serverUrl: string;
  geo: GeoPoint | null;
}

export interface NetworkTopology {
  servers: TopologyServer[];
  peers: TopologyPeer[];
}

/** ICE server descriptions exactly as the relay sent them; handed to the WebRTC stack unread. */
export type IceServerEntry = unknown;

/** A relay message that passed its check. */
export type RelayInbound =
  | { type: "peer-list"; peers: RelayPeer[] }
  | { type: "peer-joined"; peer: RelayPeer }
  | { type: "peer-left"; peerId: string }
  | { type: "signal"; fromPeerId: string; payload: SignalPayload }
  | { type: "challenge"; nonce: string }
  | { type: "ping" }
  | { type: "network-map"; topology: NetworkTopology }
  | { type: "ice-servers"; servers: IceServerEntry[] }
  | { type: "error"; message: string };

/**
 * The reading of one parsed relay message: accepted, dropped with a warning, or dropped without
 * a line (an unknown type, `ice-servers` without an array, `error` without a text).
 */
export type RelayReading =
  | { kind: "accepted"; message: RelayInbound }
  | { kind: "invalid"; warning: string }
  | { kind: "ignored" };

type Fields = Record<string, unknown>;

function isFields(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** A `RelayPeer` with only its three members, or undefined. */
export function readRelayPeer(value: unknown): RelayPeer | undefined {
  if (!isFields(value)) return undefined;
  const { peerId, displayName, fingerprint } = value;
  if (typeof peerId !== "string" || typeof displayName !== "string") return undefined;
  if (typeof fingerprint !== "string") return undefined;
  return { peerId, displayName, fingerprint };
}

export function readGeoPoint(value: unknown): GeoPoint | undefined {
  if (!isFields(value) || !isNumber(value.lat) || !isNumber(value.lng)) return undefined;
  return { lat: value.lat, lng: value.lng };
}

/** A member that must be present and hold a `GeoPoint` or null. */
function readRequiredGeo(fields: Fields): GeoPoint | null | undefined {
  if (!("geo" in fields)) return undefined;
  return fields.geo === null ? null : readGeoPoint(fields.geo);
}

export function readSignalPayload(value: unknown): SignalPayload | undefined {
  if (!isFields(value)) return undefined;
  const { type } = value;
  if (type === "offer" || type === "answer") {
    return typeof value.sdp === "string" ? { type, sdp: value.sdp } : undefined;
  }
  if (type !== "ice-candidate" || typeof value.candidate !== "string") return undefined;
  if (!("sdpMid" in value) || !("sdpMLineIndex" in value)) return undefined;
  const { sdpMid, sdpMLineIndex } = value;
  if (sdpMid !== null && typeof sdpMid !== "string") return undefined;
  if (sdpMLineIndex !== null && !Number.isInteger(sdpMLineIndex)) return undefined;
  return {
    type,
    candidate: value.candidate,
    sdpMid,
    sdpMLineIndex: sdpMLineIndex as number | null,
  };
}

function readTopologyServer(value: unknown): TopologyServer | undefined {
  if (!isFields(value) || typeof value.url !== "string" || !isNumber(value.peerCount)) {
    return undefined;
  }
  const geo = readRequiredGeo(value);
  if (geo === undefined) return undefined;
  if (value.version !== undefined && typeof value.version !== "string") return undefined;
  return {
    url: value.url,
    peerCount: value.peerCount,
    geo,
    ...(typeof value.version === "string" ? { version: value.version } : {}),
  };
}

function readTopologyPeer(value: unknown): TopologyPeer | undefined {
  const peer = readRelayPeer(value);
  if (!peer || !isFields(value) || typeof value.serverUrl !== "string") return undefined;
  const geo = readRequiredGeo(value);
  if (geo === undefined) return undefined;
  return { ...peer, serverUrl: value.serverUrl, geo };
}

/** Reads every entry of a bounded array; undefined when it is no array, too long or one fails. */
function readAll<T>(value: unknown, read: (entry: unknown) => T | undefined): T[] | undefined {
  if (!Array.isArray(value) || value.length > MAX_RELAY_LIST) return undefined;
  const entries: T[] = [];
  for (const entry of value as unknown[]) {
    const item = read(entry);
    if (item === undefined) return undefined;
    entries.push(item);
  }
  return entries;
}

export function readNetworkTopology(value: unknown): NetworkTopology | undefined {
  if (!isFields(value)) return undefined;
  const servers = readAll(value.servers, readTopologyServer);
  const peers = readAll(value.peers, readTopologyPeer);
  return servers && peers ? { servers, peers } : undefined;
}

const accepted = (message: RelayInbound): RelayReading => ({ kind: "accepted", message });
const invalid = (warning: string): RelayReading => ({ kind: "invalid", warning });

/** Checks one parsed relay message against its type's rule. */
export function readRelayMessage(value: unknown): RelayReading {
  if (!isFields(value)) return { kind: "ignored" };
  switch (value.type) {
    case "peer-list": {
      const list = value.peers;
      if (!Array.isArray(list) || list.length > MAX_RELAY_LIST) {
        return invalid("invalid peer-list payload");
      }
      const peers = readAll(list, readRelayPeer);
      return peers ? accepted({ type: "peer-list", peers }) : invalid("invalid peer-list entries");
    }
    case "peer-joined": {
      const peer = readRelayPeer(value.peer);
      return peer
        ? accepted({ type: "peer-joined", peer })
        : invalid("invalid peer-joined payload");
    }
    case "peer-left":
      return typeof value.peerId === "string"
        ? accepted({ type: "peer-left", peerId: value.peerId })
        : invalid("invalid peer-left payload");
    case "signal": {
      const payload = readSignalPayload(value.payload);
      return typeof value.fromPeerId === "string" && payload
        ? accepted({ type: "signal", fromPeerId: value.fromPeerId, payload })
        : invalid("invalid signal payload");
    }
    case "challenge":
      return typeof value.nonce === "string"
        ? accepted({ type: "challenge", nonce: value.nonce })
        : invalid("invalid challenge payload");
    case "ping":
      return accepted({ type: "ping" });
    case "network-map": {
      const topology = readNetworkTopology(value.topology);
      return topology
        ? accepted({ type: "network-map", topology })
        : invalid("invalid network-map payload");
    }
    case "ice-servers":
      return Array.isArray(value.servers)
        ? accepted({ type: "ice-servers", servers: value.servers as IceServerEntry[] })
        : { kind: "ignored" };
    case "error":
      return typeof value.message === "string"
        ? accepted({ type: "error", message: value.message })
        : { kind: "ignored" };
    default:
      return { kind: "ignored" };
  }
}
