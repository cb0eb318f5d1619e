import { beforeEach, describe, expect, it } from "vitest";
import { createWebSocketTransport } from "../../src/native/webSocketTransport";
import { FakeSocket, nativeAnswer } from "./fakeBridges";

const URL = "ws://127.0.0.1:4000/bridge?token=abc";

function only(): FakeSocket {
  const socket = FakeSocket.instances.at(-1);
  if (!socket) throw new Error("no socket opened");
  return socket;
}

describe("loopback WebSocket transport", () => {
  beforeEach(() => {
    FakeSocket.reset();
  });

  it("connects on the first call, sends queued calls once open, and resolves by id", async () => {
    FakeSocket.answer = nativeAnswer({ has_identity: true, needs_migration: false });
    const transport = createWebSocketTransport(URL, FakeSocket);
    const first = transport.call("has_identity", {});
    const second = transport.call("needs_migration", {});
    expect(FakeSocket.instances).toHaveLength(1);
    expect(only().url).toBe(URL);
    expect(only().sent).toEqual([]);
    only().open();
    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(false);
    expect(only().sent.map((text) => JSON.parse(text) as unknown)).toEqual([
      { id: 1, cmd: "has_identity", args: {} },
      { id: 2, cmd: "needs_migration", args: {} },
    ]);
    await expect(transport.call("has_identity", {})).resolves.toBe(true);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it("passes failure texts through unchanged", async () => {
    FakeSocket.answer = nativeAnswer(
      {},
      { setup_identity: "failed to write username: Permission denied" },
    );
    const transport = createWebSocketTransport(URL, FakeSocket);
    const call = transport.call("setup_identity", {
      username: "a",
      password: "b",
      displayName: "a",
    });
    only().open();
    await expect(call).rejects.toMatchObject({
      message: "failed to write username: Permission denied",
      command: "setup_identity",
    });
  });

  it("fails queued calls as unavailable when the connection is refused", async () => {
    const transport = createWebSocketTransport(URL, FakeSocket);
    const call = transport.call("has_identity", {});
    only().disconnect();
    await expect(call).rejects.toThrow("native bridge unavailable: has_identity");
  });

  it("fails unanswered calls as closed when an open connection drops, then reconnects", async () => {
    const transport = createWebSocketTransport(URL, FakeSocket);
    const first = transport.call("setup_identity", {});
    only().open();
    only().disconnect();
    await expect(first).rejects.toThrow("native bridge closed: setup_identity");

    FakeSocket.answer = nativeAnswer({ is_unlocked: true });
    const again = transport.call("is_unlocked", {});
    expect(FakeSocket.instances).toHaveLength(2);
    only().open();
    await expect(again).resolves.toBe(true);
  });
});
