import { bridgeUnavailable, type CommandArgs, type Invoke } from "./bridgeMessages";
import { bridgeToken } from "./bridgeToken";
import { desktopChannelTransport } from "./desktopWindow";
import { runtimeConfig, type RuntimeConfig } from "./runtimeConfig";
import type { BridgeTransport } from "./transport";
import { createWebChannelTransport, type QWebChannelConstructor } from "./webChannelTransport";
import { createWebSocketTransport, type BridgeSocketConstructor } from "./webSocketTransport";

/** What the page offers for reaching the native core; read when the first command is called. */
export interface BridgeEnvironment {
  /** `window.qt.webChannelTransport`, present inside the desktop window. */
  qtTransport?: unknown;
  QWebChannel?: QWebChannelConstructor;
  runtimeConfig: () => Promise<RuntimeConfig>;
  bridgeToken: () => string | null;
  WebSocket?: BridgeSocketConstructor;
}

async function chooseTransport(env: BridgeEnvironment): Promise<BridgeTransport | undefined> {
  if (env.qtTransport && env.QWebChannel) {
    return createWebChannelTransport(env.qtTransport, env.QWebChannel);
  }
  if (!env.WebSocket) return undefined;
  let bridgeUrl: string | undefined;
  try {
    bridgeUrl = (await env.runtimeConfig()).bridgeUrl;
  } catch {
    return undefined;
  }
  const token = env.bridgeToken();
  if (!bridgeUrl || token === null) return undefined;
  return createWebSocketTransport(`${bridgeUrl}?token=${encodeURIComponent(token)}`, env.WebSocket);
}

/**
 * The call wrapper: QWebChannel when the desktop window provides it, else the loopback bridge
 * named by the runtime configuration, else an immediate failure naming the command. The chosen
 * transport is kept; while none is found, each call looks again.
 */
export function createInvoke(environment: () => BridgeEnvironment): Invoke {
  let transport: Promise<BridgeTransport | undefined> | undefined;
  return async <T>(name: string, args: CommandArgs = {}): Promise<T> => {
    transport ??= chooseTransport(environment());
    const chosen = await transport;
    if (!chosen) {
      transport = undefined;
      throw bridgeUnavailable(name);
    }
    return (await chosen.call(name, args)) as T;
  };
}

function browserEnvironment(): BridgeEnvironment {
  return {
    qtTransport: desktopChannelTransport(),
    QWebChannel: (globalThis as { QWebChannel?: QWebChannelConstructor }).QWebChannel,
    runtimeConfig,
    bridgeToken: () => bridgeToken(),
    WebSocket: typeof WebSocket === "undefined" ? undefined : WebSocket,
  };
}

/** Calls a native command by name with its arguments; resolves with its result. */
export const invoke: Invoke = createInvoke(browserEnvironment);
