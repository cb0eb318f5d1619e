import { vi } from "vitest";
import type { Invoke } from "../../src/native/bridgeMessages";
import type { RuntimeConfig } from "../../src/native/runtimeConfig";
import type { NetworkFeatures } from "../../src/peers/networkFeatures";
import { NetworkSession } from "../../src/peers/NetworkSession";
import { createDispatchGuards } from "../../src/protocol/handlePeerMessage";
import { ServerList } from "../../src/relay/ServerList";
import { metrics } from "../../src/stores/metrics";
import { FakeStorage } from "../fakeStorage";
import { FakeRelaySocket } from "../relay/fakeRelaySocket";
import { FakeDataChannel, FakePeerConnection } from "./fakeWebRtc";

export const LOCAL = "88".repeat(32);
/** Sorts before the local ID: the local side offers to it. */
export const LOW = "11".repeat(32);
/** Sorts after the local ID: it offers to the local side. */
export const HIGH = "ee".repeat(32);
export const OWN_X25519 = "a1".repeat(32);
export const PRIMARY = "wss://primary.example";

export const peer = (peerId: string) => ({
  peerId,
  displayName: `name-${peerId.slice(0, 2)}`,
  fingerprint: peerId.slice(-6),
});

/** A scripted answer: a value, a failure, or a function of the arguments. */
class Computed {
  constructor(readonly compute: (args: Record<string, unknown>) => unknown) {}
}
type Answer = unknown;

const CONFIG: RuntimeConfig = {
  version: "0.4.8",
  relayUrl: PRIMARY,
  stunServer: "stun:stun.example:3478",
  ipLocationUrl: "https://ip.example/json/",
};

/**
 * A network session on fakes: a scripted native core, fake relay sockets and fake peer
 * connections. The metrics counters start empty.
 */
export function sessionHarness(
  options: { answers?: Record<string, Answer>; features?: NetworkFeatures } = {},
) {
  metrics.load(new FakeStorage());
  FakeRelaySocket.reset();
  FakePeerConnection.reset();
  const answers: Record<string, Answer> = {
    get_identity_info: { public_key: LOCAL, fingerprint: LOCAL.slice(-6), display_name: "Alice" },
    get_x25519_public_key: OWN_X25519,
    db_get_all_known_keys: [],
    db_get_site_id: "5173",
    sign_key_exchange: new Computed((args) => `sig(${String(args.x25519PublicHex)})`),
    sign_relay_challenge: new Computed((args) => `sig(${String(args.nonceHex)})`),
    sign_link_proof: "ab".repeat(64),
    verify_link_proof: true,
    ...options.answers,
  };
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = vi.fn((name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const answer = answers[name];
    if (answer instanceof Error) return Promise.reject(answer);
    if (answer instanceof Computed) return Promise.resolve(answer.compute(args));
    if (answer === undefined) return Promise.reject(new Error(`unexpected command ${name}`));
    return Promise.resolve(answer);
  }) as unknown as Invoke;
  const storage = new FakeStorage();
  const serverList = new ServerList(PRIMARY, storage);
  const session = new NetworkSession({
    invoke,
    runtimeConfig: () => Promise.resolve(CONFIG),
    serverList,
    openSocket: FakeRelaySocket.open,
    createPeerConnection: FakePeerConnection.create,
    locate: () => Promise.resolve(null),
    cachedLocation: () => null,
    features: options.features ?? {},
    guards: createDispatchGuards(),
  });

  /** Starts the session and lets the relay socket open. */
  async function startConnected(): Promise<FakeRelaySocket> {
    await session.start();
    const socket = FakeRelaySocket.last();
    socket.accept();
    return socket;
  }

  /** The peer connection created for the n-th link (0-based). */
  const pc = (n: number): FakePeerConnection => {
    const found = FakePeerConnection.created[n];
    if (!found) throw new Error(`no peer connection #${n}`);
    return found;
  };

  /** The channel a link uses: the one it created, or one the remote side opens now. */
  const channelOf = (connection: FakePeerConnection): FakeDataChannel =>
    connection.channels.at(-1) ?? connection.remoteChannel();

  /** Relay messages the session sent on the current socket, after register. */
  const relaySent = (): Record<string, unknown>[] =>
    FakeRelaySocket.last().sentMessages().slice(1) as Record<string, unknown>[];

  return {
    session,
    serverList,
    storage,
    calls,
    commandNames: () => calls.map(([name]) => name),
    startConnected,
    pc,
    channelOf,
    relaySent,
  };
}

/** Lets pending promise steps and zero-delay timers run. */
export async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}
