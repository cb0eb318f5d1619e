import { beforeEach, describe, expect, it } from "vitest";
import { createWebChannelTransport } from "../../src/native/webChannelTransport";
import { FakeQWebChannel, nativeAnswer } from "./fakeBridges";

describe("QWebChannel transport", () => {
  beforeEach(() => {
    FakeQWebChannel.reset();
  });

  it("sends the request envelope to the invoke slot and resolves with the reply's result", async () => {
    FakeQWebChannel.answer = nativeAnswer({
      get_identity_info: { public_key: "ab", fingerprint: "ab" },
    });
    const transport = createWebChannelTransport("qt-transport", FakeQWebChannel);
    await expect(transport.call("get_identity_info", {})).resolves.toEqual({
      public_key: "ab",
      fingerprint: "ab",
    });
    const [channel] = FakeQWebChannel.instances;
    expect(channel?.transport).toBe("qt-transport");
    expect(JSON.parse(channel?.invoked[0] ?? "")).toEqual({
      id: 1,
      cmd: "get_identity_info",
      args: {},
    });
  });

  it("sends a chunk's bytes as base64 text, the channel carrying text only", async () => {
    FakeQWebChannel.answer = nativeAnswer({ write_part_file: null });
    const transport = createWebChannelTransport({}, FakeQWebChannel);
    const data = Uint8Array.from([0, 1, 2, 250, 251]);
    await transport.call("write_part_file", { partPath: "/d/f.part", offset: 3, data });
    expect(JSON.parse(FakeQWebChannel.instances[0]?.invoked[0] ?? "")).toEqual({
      id: 1,
      cmd: "write_part_file",
      args: { partPath: "/d/f.part", offset: 3, data: "AAEC+vs=" },
    });
  });

  it("rejects with the native failure text, naming the command", async () => {
    FakeQWebChannel.answer = nativeAnswer({}, { unlock_identity: "Wrong password" });
    const transport = createWebChannelTransport({}, FakeQWebChannel);
    await expect(transport.call("unlock_identity", { password: "x" })).rejects.toMatchObject({
      message: "Wrong password",
      command: "unlock_identity",
    });
  });

  it("matches replies to calls by id when they arrive out of order", async () => {
    FakeQWebChannel.deferReady = true;
    const transport = createWebChannelTransport({}, FakeQWebChannel);
    const first = transport.call("has_identity", {});
    const second = transport.call("is_unlocked", {});
    const channel = FakeQWebChannel.instances[0];
    if (!channel) throw new Error("no channel");
    channel.open();
    await Promise.resolve();
    await Promise.resolve();
    expect(channel.invoked.map((text) => (JSON.parse(text) as { cmd: string }).cmd)).toEqual([
      "has_identity",
      "is_unlocked",
    ]);
    channel.emit(JSON.stringify({ id: 2, ok: true, result: false }));
    channel.emit("not json");
    channel.emit(JSON.stringify({ id: 99, ok: true, result: "stray" }));
    channel.emit(JSON.stringify({ id: 1, ok: true, result: true }));
    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(false);
  });

  it("fails every call naming its command when the channel has no hushlane object", async () => {
    FakeQWebChannel.objectName = "other";
    const transport = createWebChannelTransport({}, FakeQWebChannel);
    await expect(transport.call("has_identity", {})).rejects.toThrow(
      "native bridge unavailable: has_identity",
    );
  });
});
