import { beforeEach, describe, expect, it } from "vitest";
import {
  base64ToBytes,
  base64ToBytesPortable,
  bytesToBase64,
  bytesToBase64Portable,
} from "../../src/native/base64";
import type { BridgeRequest } from "../../src/native/bridgeMessages";
import { decodeChunkReply, encodeChunkRequest } from "../../src/native/chunkFrames";
import { createWebSocketTransport } from "../../src/native/webSocketTransport";
import { FakeSocket } from "./fakeBridges";

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");
function bytesOf(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (i * 7 + 3) & 0xff;
  return bytes;
}
/** Large byte arrays compared as text: element-wise deep equality is slow. */
const same = (a: Uint8Array | undefined, b: Uint8Array) => a !== undefined && b64(a) === b64(b);

/** The fields of a request frame, read back as the core reads them. */
function fields(frame: Uint8Array) {
  const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
  const pathBytes = view.getUint16(6, true);
  return {
    id: view.getUint32(0, true),
    code: view.getUint16(4, true),
    offset: view.getBigUint64(8, true),
    length: view.getUint32(16, true),
    path: new TextDecoder().decode(frame.subarray(20, 20 + pathBytes)),
    data: frame.subarray(20 + pathBytes),
  };
}

/** A reply frame as the core writes it. */
function reply(id: number, code: number, bytes: Uint8Array, claimedLength = bytes.length) {
  const out = new Uint8Array(10 + bytes.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, id, true);
  view.setUint16(4, code, true);
  view.setUint32(6, claimedLength, true);
  out.set(bytes, 10);
  return out.buffer;
}

const read = (args: Record<string, unknown>, id = 5): BridgeRequest => ({
  id,
  cmd: "read_file_chunk",
  args: { path: "/home/ä/f.bin", offset: 0, length: 65_536, ...args },
});
const write = (args: Record<string, unknown>, id = 6): BridgeRequest => ({
  id,
  cmd: "write_part_file",
  args: { partPath: "/d/f.part", offset: 0, data: "AAEC", ...args },
});

describe("base64", () => {
  it("matches the standard encoding both ways at every padding and a whole chunk", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    for (const bytes of [bytesOf(0), bytesOf(1), bytesOf(2), bytesOf(3), all, bytesOf(65_536)]) {
      const text = b64(bytes);
      expect(bytesToBase64(bytes)).toBe(text);
      expect(bytesToBase64Portable(bytes)).toBe(text);
      expect(same(base64ToBytes(text), bytes)).toBe(true);
      expect(same(base64ToBytesPortable(text), bytes)).toBe(true);
    }
  });

  it("takes only standard padded base64", () => {
    for (const text of [
      "QUJD QQ==",
      "QUJDQQ",
      "QQ==QUJD",
      "QU*D",
      "QUJD\nQQ==",
      "QUJ=",
      "QUJDQ===",
      "QUI=QUJD",
      "QR==",
    ]) {
      expect(base64ToBytes(text), text).toBeUndefined();
    }
  });
});

describe("chunk frames", () => {
  it("lays out reads and writes field by field, the written bytes raw", () => {
    const offset = 2 ** 40 + 65_536;
    const read5 = encodeChunkRequest(read({ offset }));
    expect(read5).toBeDefined();
    expect(fields(read5 ?? new Uint8Array())).toEqual({
      id: 5,
      code: 1,
      offset: BigInt(offset),
      length: 65_536,
      path: "/home/ä/f.bin",
      data: new Uint8Array(),
    });
    expect(read5?.length).toBe(20 + new TextEncoder().encode("/home/ä/f.bin").length);

    const bytes = bytesOf(65_536);
    const write6 = encodeChunkRequest(write({ offset: 3 * 65_536, data: b64(bytes) }, 2 ** 32 - 1));
    const { data, ...header } = fields(write6 ?? new Uint8Array());
    expect(header).toEqual({
      id: 2 ** 32 - 1,
      code: 2,
      offset: BigInt(3 * 65_536),
      length: 65_536,
      path: "/d/f.part",
    });
    expect(same(data, bytes)).toBe(true);
  });

  it("leaves to JSON every call the frame cannot carry, for the core's own answer", () => {
    const cases: [string, BridgeRequest][] = [
      ["another command", { id: 1, cmd: "file_info", args: { path: "/f" } }],
      ["an inherited name", { id: 1, cmd: "constructor", args: { partPath: "/p", data: "AAEC" } }],
      ["an id past 32 bits", read({}, 2 ** 32)],
      ["an empty path", read({ path: "" })],
      ["a path past 4096 bytes", read({ path: `/${"é".repeat(2048)}` })],
      ["a NUL in the path", read({ path: "/a\0b" })],
      ["a negative offset", read({ offset: -1 })],
      ["a fractional offset", read({ offset: 1.5 })],
      ["an offset past 2^53", read({ offset: 2 ** 53 })],
      ["a text offset", write({ offset: "0" })],
      ["a read past 256 KiB", read({ length: 262_145 })],
      ["a write past 256 KiB", write({ data: b64(bytesOf(262_145)) })],
      ["bytes past 256 KiB", write({ data: bytesOf(262_145) })],
      ["data that is not base64", write({ data: "AA E" })],
      ["data without padding", write({ data: "AAE" })],
      ["data that is no text", write({ data: [0, 1] })],
      ["a missing part path", write({ partPath: undefined })],
    ];
    for (const [name, request] of cases) expect(encodeChunkRequest(request), name).toBeUndefined();
  });

  it("decodes replies: the bytes read, a write as null, anything malformed as nothing", () => {
    const bytes = bytesOf(1000);
    const read9 = decodeChunkReply(reply(9, 1, bytes));
    expect(read9).toMatchObject({ id: 9, cmd: "read_file_chunk" });
    expect(same(read9?.result ?? undefined, bytes)).toBe(true);
    expect(decodeChunkReply(reply(9, 1, new Uint8Array()))?.result).toEqual(new Uint8Array());
    expect(decodeChunkReply(reply(10, 2, new Uint8Array()))).toEqual({
      id: 10,
      cmd: "write_part_file",
      result: null,
    });
    const malformed: [string, ArrayBuffer][] = [
      ["a short header", reply(9, 1, new Uint8Array()).slice(0, 9)],
      ["an unknown command", reply(9, 3, bytes)],
      ["a length past the frame", reply(9, 1, bytes, 1001)],
      ["a length short of the frame", reply(9, 1, bytes, 999)],
      ["bytes after a write", reply(9, 2, bytes)],
    ];
    for (const [name, data] of malformed) expect(decodeChunkReply(data), name).toBeUndefined();
  });
});

describe("the WebSocket transport's chunk commands", () => {
  beforeEach(() => {
    FakeSocket.reset();
  });

  it("sends chunks as binary frames, the bytes read resolved as bytes, written from bytes or base64", async () => {
    const file = bytesOf(70_000);
    const written: Uint8Array[] = [];
    FakeSocket.binaryAnswer = (frame) => {
      const request = fields(frame);
      if (request.code === 2) {
        written.push(request.data);
        return reply(request.id, 2, new Uint8Array());
      }
      const start = Number(request.offset);
      return reply(request.id, 1, file.subarray(start, start + request.length));
    };
    FakeSocket.answer = (request) =>
      JSON.stringify({ id: request.id, ok: true, result: { size: 70_000 } });
    const transport = createWebSocketTransport("ws://127.0.0.1:1/bridge", FakeSocket);
    const chunk = transport.call("read_file_chunk", { path: "/f", offset: 65_536, length: 65_536 });
    const info = transport.call("file_info", { path: "/f" });
    const socket = FakeSocket.instances[0];
    socket?.open();
    expect(socket?.binaryType).toBe("arraybuffer");
    expect(same((await chunk) as Uint8Array, file.subarray(65_536))).toBe(true);
    await expect(info).resolves.toEqual({ size: 70_000 });
    expect(socket?.sent).toHaveLength(1);

    const data = b64(file.subarray(0, 65_536));
    await expect(
      transport.call("write_part_file", { partPath: "/d/f.part", offset: 0, data }),
    ).resolves.toBeNull();
    const bytes = file.subarray(65_536);
    await expect(
      transport.call("write_part_file", { partPath: "/d/f.part", offset: 65_536, data: bytes }),
    ).resolves.toBeNull();
    expect(written).toHaveLength(2);
    expect(same(written[0], file.subarray(0, 65_536))).toBe(true);
    expect(same(written[1], bytes)).toBe(true);
    expect(socket?.sentBinary).toHaveLength(3);

    // Bytes a frame cannot carry (a NUL in the path) go as JSON, as base64 text.
    void transport.call("write_part_file", { partPath: "/d/f\0.part", offset: 0, data: bytes });
    expect(JSON.parse(socket?.sent.at(-1) ?? "{}")).toMatchObject({
      cmd: "write_part_file",
      args: { partPath: "/d/f\0.part", offset: 0, data: b64(bytes) },
    });
  });

  it("takes a failure by its id and ignores a binary reply made for another command", async () => {
    FakeSocket.binaryAnswer = (frame) => {
      const { id } = fields(frame);
      return id === 1
        ? JSON.stringify({ id, ok: false, error: "failed to open file: No such file or directory" })
        : reply(id, 2, new Uint8Array());
    };
    const transport = createWebSocketTransport("ws://127.0.0.1:1/bridge", FakeSocket);
    const missing = transport.call("read_file_chunk", { path: "/gone", offset: 0, length: 4 });
    const mismatched = transport.call("read_file_chunk", { path: "/f", offset: 0, length: 4 });
    FakeSocket.instances[0]?.open();
    await expect(missing).rejects.toMatchObject({
      message: "failed to open file: No such file or directory",
      command: "read_file_chunk",
    });
    let settled = false;
    void mismatched.then(
      () => (settled = true),
      () => (settled = true),
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toBe(false);
    FakeSocket.instances[0]?.disconnect();
    await expect(mismatched).rejects.toThrow("native bridge closed: read_file_chunk");
  });
});
