import { beforeEach, describe, expect, it, vi } from "vitest";
import { createInvoke, type BridgeEnvironment } from "../../src/native/invoke";
import type { RuntimeConfig } from "../../src/native/runtimeConfig";
import { FakeQWebChannel, FakeSocket, nativeAnswer } from "./fakeBridges";

const TOKEN = "ab".repeat(32);

const serveConfig: RuntimeConfig = {
  version: "0.4.8",
  relayUrl: "ws://127.0.0.1:8787",
  stunServer: "stun:stun.l.google.com:19302",
  ipLocationUrl: "https://ipapi.co/json/",
  bridgeUrl: "ws://127.0.0.1:4000/bridge",
};

function environment(overrides: Partial<BridgeEnvironment> = {}): BridgeEnvironment {
  return {
    runtimeConfig: () => Promise.resolve(serveConfig),
    bridgeToken: () => TOKEN,
    WebSocket: FakeSocket,
    ...overrides,
  };
}

describe("call wrapper", () => {
  beforeEach(() => {
    FakeQWebChannel.reset();
    FakeSocket.reset();
  });

  it("uses QWebChannel when the desktop window provides it, without a socket", async () => {
    FakeQWebChannel.answer = nativeAnswer({ is_unlocked: true });
    const invoke = createInvoke(() =>
      environment({ qtTransport: {}, QWebChannel: FakeQWebChannel }),
    );
    await expect(invoke("is_unlocked")).resolves.toBe(true);
    expect(FakeSocket.instances).toHaveLength(0);
  });

  it("uses the loopback bridge of the runtime configuration, carrying the token", async () => {
    FakeSocket.answer = nativeAnswer({ has_identity: false });
    const invoke = createInvoke(() => environment());
    const call = invoke<boolean>("has_identity");
    await vi.waitFor(() => {
      expect(FakeSocket.instances).toHaveLength(1);
    });
    const socket = FakeSocket.instances[0];
    expect(socket?.url).toBe(`ws://127.0.0.1:4000/bridge?token=${TOKEN}`);
    socket?.open();
    await expect(call).resolves.toBe(false);
  });

  it.each<[string, Partial<BridgeEnvironment>]>([
    [
      "no bridge URL (desktop configuration outside the desktop)",
      {
        runtimeConfig: () => Promise.resolve({ ...serveConfig, bridgeUrl: undefined }),
      },
    ],
    ["no runtime configuration", { runtimeConfig: () => Promise.reject(new Error("404")) }],
    ["no token in this tab", { bridgeToken: () => null }],
    ["no WebSocket at all", { WebSocket: undefined }],
  ])("fails at once naming the command with %s", async (_, overrides) => {
    const invoke = createInvoke(() => environment(overrides));
    await expect(invoke("setup_identity", { username: "a" })).rejects.toMatchObject({
      message: "native bridge unavailable: setup_identity",
      command: "setup_identity",
    });
    expect(FakeSocket.instances).toHaveLength(0);
  });

  it("looks for a bridge again on the next call after finding none", async () => {
    let config: () => Promise<RuntimeConfig> = () => Promise.reject(new Error("not yet"));
    FakeSocket.answer = nativeAnswer({ has_identity: true });
    const invoke = createInvoke(() => environment({ runtimeConfig: () => config() }));
    await expect(invoke("has_identity")).rejects.toThrow("native bridge unavailable: has_identity");
    config = () => Promise.resolve(serveConfig);
    const call = invoke("has_identity");
    await vi.waitFor(() => {
      expect(FakeSocket.instances).toHaveLength(1);
    });
    FakeSocket.instances[0]?.open();
    await expect(call).resolves.toBe(true);
  });
});
