import { afterEach, describe, expect, it, vi } from "vitest";
import type { FileAccess } from "../../src/transfer/fileAccess";
import {
  CHUNK_SIZE,
  MAX_FILE_SIZE,
  RECEIVE_QUEUE_MARK,
  SEND_QUEUE_MARK,
  WRITE_AHEAD,
} from "../../src/transfer/transferLimits";
import { bytesOf, connect, disconnect, MemoryFiles, Side, until } from "./fakeTransferPair";

const A = "a".repeat(64);
const B = "b".repeat(64);

function pair() {
  const a = new Side(A);
  const b = new Side(B);
  connect(a, b);
  return { a, b };
}

/** A offers `bytes` as /src/{name}; answers the file ID B sees. */
async function offer(a: Side, b: Side, bytes: Uint8Array, name = "photo.bin") {
  a.files.files.set(`/src/${name}`, bytes);
  expect(await a.manager.offerFile(B, `/src/${name}`)).toBeNull();
  await until(() => b.manager.incomingOffers().length > 0, "the offer");
  const incoming = b.manager.incomingOffers()[0];
  if (!incoming) throw new Error("no offer");
  return incoming.fileId;
}

/** Byte equality without a per-element deep comparison (megabytes). */
const sameBytes = (got: Uint8Array | undefined, want: Uint8Array) =>
  got !== undefined && Buffer.from(got).equals(Buffer.from(want));

const statusOn = (side: Side, fileId: string) => side.manager.transfers().get(fileId)?.status;

afterEach(() => {
  vi.useRealTimers();
});

describe("FileTransferManager", () => {
  it("streams a file whose last chunk is short, byte for byte, never queueing past the mark", async () => {
    const { a, b } = pair();
    const bytes = bytesOf(5 * 1024 * 1024 + 123);
    const fileId = await offer(a, b, bytes);
    expect(a.records.map((r) => r.senderPeerId)).toEqual([A]);
    expect(b.records.map((r) => JSON.parse(r.body) as unknown)).toEqual([
      { fileId, fileName: "photo.bin", fileSize: bytes.length },
    ]);

    expect(await b.manager.acceptOffer(fileId)).toBeNull();
    await until(() => statusOn(b, fileId) === "complete", "completion", 30_000);
    expect(sameBytes(b.files.files.get("/desk/photo.bin"), bytes)).toBe(true);
    expect(b.manager.transfers().get(fileId)?.savedPath).toBe("/desk/photo.bin");
    expect(statusOn(a, fileId)).toBe("complete");
    expect(a.links.get(B)?.highestBeforeSend).toBeLessThanOrEqual(SEND_QUEUE_MARK);
    expect(a.links.get(B)?.highestBeforeSend).toBeGreaterThan(SEND_QUEUE_MARK / 2);
    expect(b.files.parts.size).toBe(0);
    // 81 chunks: the sender read them in 21 reads of up to 4 (after the fingerprint's read of
    // the first 64 KiB); the receiver wrote them in consecutive writes of up to 4.
    const reads = a.files.reads.slice(1).map((r) => [r.offset, r.length]);
    expect(reads).toEqual(
      Array.from({ length: 21 }, (_, i) => [
        i * 4 * CHUNK_SIZE,
        Math.min(4 * CHUNK_SIZE, bytes.length - i * 4 * CHUNK_SIZE),
      ]),
    );
    let end = 0;
    for (const write of b.files.writes) {
      expect(write.offset).toBe(end);
      expect(write.length).toBeLessThanOrEqual(4 * CHUNK_SIZE);
      end += write.length;
    }
    expect(end).toBe(bytes.length);
  }, 30_000);

  it("starts one send loop however often the offer is accepted", async () => {
    const { a, b } = pair();
    const bytes = bytesOf(5 * CHUNK_SIZE);
    const fileId = await offer(a, b, bytes);
    await Promise.all([b.manager.acceptOffer(fileId), b.manager.acceptOffer(fileId)]);
    void a.receive(B, { type: "file-accept", fileId }); // a repeated frame
    await until(() => statusOn(b, fileId) === "complete", "completion");
    await new Promise((resolve) => setTimeout(resolve, 20));
    // Each chunk written once: four in one write, the last on its own.
    expect(b.files.writes.map((w) => [w.offset, w.length])).toEqual([
      [0, 4 * CHUNK_SIZE],
      [4 * CHUNK_SIZE, CHUNK_SIZE],
    ]);
    expect([...b.files.files.keys()]).toEqual(["/desk/photo.bin"]);
  });

  it("counts only in-order chunks of the right length for a transferring receive from its peer", async () => {
    const { a, b } = pair();
    const bytes = bytesOf(2 * CHUNK_SIZE + 10);
    const fileId = await offer(a, b, bytes);
    a.links.get(B)?.close(); // hold A back: B's chunks come from the test only
    const chunk = (index: number, length = CHUNK_SIZE) =>
      Buffer.from(bytes.subarray(index * CHUNK_SIZE, index * CHUNK_SIZE + length)).toString(
        "base64",
      );
    await b.manager.acceptOffer(fileId);
    const ownOffer = bytesOf(100);
    b.files.files.set("/src/mine.txt", ownOffer);
    const hostile: [string, string, Record<string, unknown>][] = [
      ["unknown file", A, { fileId: "nope", chunkIndex: 0, totalChunks: 3, data: chunk(0) }],
      ["another peer", "c".repeat(64), { fileId, chunkIndex: 0, totalChunks: 3, data: chunk(0) }],
      ["wrong total", A, { fileId, chunkIndex: 0, totalChunks: 4, data: chunk(0) }],
      ["out of order", A, { fileId, chunkIndex: 1, totalChunks: 3, data: chunk(1) }],
      ["short chunk", A, { fileId, chunkIndex: 0, totalChunks: 3, data: chunk(0, 100) }],
      ["index = total", A, { fileId, chunkIndex: 3, totalChunks: 3, data: chunk(0) }],
      ["negative", A, { fileId, chunkIndex: -1, totalChunks: 3, data: chunk(0) }],
      ["oversized", A, { fileId, chunkIndex: 0, totalChunks: 3, data: "A".repeat(120_004) }],
      ["not base64", A, { fileId, chunkIndex: 0, totalChunks: 3, data: "*".repeat(87_384) }],
    ];
    for (const [, from, fields] of hostile) {
      await b.receive(from, { type: "file-chunk", ...fields });
    }
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(b.files.writes).toEqual([]);

    // Chunks under the ID of a file B itself offered, or of a finished file, are not saved.
    const sent = await b.manager.offerFile(A, "/src/mine.txt");
    expect(sent).toBeNull();
    const ownId = [...b.manager.transfers().values()].find((t) => t.direction === "send")?.fileId;
    await b.receive(A, {
      type: "file-chunk",
      fileId: ownId,
      chunkIndex: 0,
      totalChunks: 1,
      data: Buffer.from(ownOffer).toString("base64"),
    });
    expect(b.files.writes).toEqual([]);

    for (const index of [0, 1]) {
      await b.receive(A, {
        type: "file-chunk",
        fileId,
        chunkIndex: index,
        totalChunks: 3,
        data: chunk(index),
      });
    }
    await b.receive(A, {
      type: "file-chunk",
      fileId,
      chunkIndex: 2,
      totalChunks: 3,
      data: chunk(2, 10),
    });
    await until(() => statusOn(b, fileId) === "complete", "completion");
    await b.receive(A, {
      type: "file-chunk",
      fileId,
      chunkIndex: 0,
      totalChunks: 3,
      data: chunk(0),
    });
    // The three accepted chunks went as one write, the file's last chunk closing it.
    expect(b.files.writes.map((w) => [w.offset, w.length])).toEqual([[0, bytes.length]]);
    expect(sameBytes(b.files.files.get("/desk/photo.bin"), bytes)).toBe(true);
  });

  it("resumes a cut link from the chunks written and ends identical", async () => {
    const { a, b } = pair();
    const bytes = bytesOf(40 * CHUNK_SIZE - 5);
    const fileId = await offer(a, b, bytes);
    await b.manager.acceptOffer(fileId);
    // The disk's own record: the views hear of progress only a few times a second.
    await until(() => b.files.writes.length >= 3, "3 writes");
    disconnect(a, b);
    expect(statusOn(b, fileId)).toBe("interrupted");
    // The sender may have handed every chunk to its channel already; what was lost with the
    // link is sent again all the same.

    connect(a, b);
    await b.manager.resumeTransfers(A, (message) => {
      void a.receive(B, message);
    });
    await until(() => statusOn(b, fileId) === "complete", "completion after resume");
    expect(sameBytes(b.files.files.get("/desk/photo.bin"), bytes)).toBe(true);
    expect(statusOn(a, fileId)).toBe("complete");
  });

  it("pauses a receive that outruns the disk at the queue mark and resumes it on the same link", async () => {
    // B's disk takes no write until released: every chunk the link brings meanwhile would wait
    // in memory.
    const disk = new MemoryFiles();
    let release: () => void = () => undefined;
    const released = new Promise<void>((resolve) => {
      release = resolve;
    });
    let started = 0;
    const a = new Side(A);
    const b = new Side(B, {
      ...disk.access,
      writePart: async (partPath: string, offset: number, data: Uint8Array) => {
        started += 1;
        await released;
        return disk.access.writePart(partPath, offset, data);
      },
    } as unknown as FileAccess);
    connect(a, b);
    const sent: { type: string; chunkIndex?: number; receivedChunks?: number }[] = [];
    for (const [from, to] of [
      [a, B],
      [b, A],
    ] as const) {
      const link = from.links.get(to);
      if (!link) throw new Error("no link");
      const send = link.send.bind(link);
      link.send = (text) => {
        sent.push(JSON.parse(text) as (typeof sent)[number]);
        send(text);
      };
    }
    const bytes = bytesOf(200 * CHUNK_SIZE - 9);
    const fileId = await offer(a, b, bytes);
    await b.manager.acceptOffer(fileId);
    await until(() => statusOn(b, fileId) === "interrupted", "the pause at the mark");
    // A few writes run at once; the other chunks wait in the queue, not at the core.
    expect(started).toBe(WRITE_AHEAD);
    release();

    await until(() => statusOn(b, fileId) === "complete", "completion after the pause", 30_000);
    expect(sameBytes(disk.files.get("/desk/photo.bin"), bytes)).toBe(true);
    expect(statusOn(a, fileId)).toBe("complete");
    // What B held unwritten stayed within the mark: the resume starts right after it.
    const resume = sent.filter((m) => m.type === "resume-transfer");
    expect(resume).toHaveLength(1);
    const from = resume[0]?.receivedChunks ?? 0;
    expect(from).toBeGreaterThan(0);
    expect(from * CHUNK_SIZE).toBeLessThanOrEqual(RECEIVE_QUEUE_MARK);
    expect(from * CHUNK_SIZE + CHUNK_SIZE).toBeGreaterThan(RECEIVE_QUEUE_MARK);
    // The first loop stopped when asked, so the file's last chunk went out once, and every chunk
    // from the resume point on went out again in order.
    const chunks = sent.filter((m) => m.type === "file-chunk").map((m) => m.chunkIndex);
    expect(chunks.filter((index) => index === 199)).toHaveLength(1);
    const resumed = chunks.slice(chunks.lastIndexOf(from));
    expect(resumed).toEqual(Array.from({ length: 200 - from }, (_, i) => from + i));
  }, 30_000);

  describe("writes of several chunks", () => {
    /** B with a disk whose writes wait for the test; A held back so chunks come from the test. */
    async function heldDisk(bytes: Uint8Array) {
      const disk = new MemoryFiles();
      const held: { offset: number; length: number; go(fail?: string): void }[] = [];
      const a = new Side(A);
      const b = new Side(B, {
        ...disk.access,
        writePart: (partPath: string, offset: number, data: Uint8Array) =>
          new Promise<void>((resolve, reject) => {
            held.push({
              offset,
              length: data.length,
              go: (fail) => {
                if (fail === undefined) {
                  resolve(disk.access.writePart(partPath, offset, data));
                  return;
                }
                // Half the bytes reach the part file before the disk fails.
                void disk.access.writePart(partPath, offset, data.subarray(0, data.length / 2));
                reject(new Error(fail));
              },
            });
          }),
      } as unknown as FileAccess);
      connect(a, b);
      const fileId = await offer(a, b, bytes);
      a.links.get(B)?.close();
      await b.manager.acceptOffer(fileId);
      const chunk = (index: number) =>
        Buffer.from(bytes.subarray(index * CHUNK_SIZE, (index + 1) * CHUNK_SIZE)).toString(
          "base64",
        );
      const deliver = async (from: number, to: number) => {
        for (let index = from; index < to; index += 1) {
          await b.receive(A, {
            type: "file-chunk",
            fileId,
            chunkIndex: index,
            totalChunks: Math.ceil(bytes.length / CHUNK_SIZE),
            data: chunk(index),
          });
        }
      };
      return { a, b, disk, held, fileId, deliver };
    }

    it("counts none of a write's chunks when it fails half-way, and removes the part file", async () => {
      const { b, disk, held, fileId, deliver } = await heldDisk(bytesOf(12 * CHUNK_SIZE));
      await deliver(0, 8);
      expect(held.map((w) => [w.offset, w.length])).toEqual([
        [0, 4 * CHUNK_SIZE],
        [4 * CHUNK_SIZE, 4 * CHUNK_SIZE],
      ]);
      held[0]?.go();
      held[1]?.go("failed to write part file: No space left on device");
      await until(() => statusOn(b, fileId) === "error", "the error");
      const transfer = b.manager.transfers().get(fileId);
      expect(transfer?.error).toBe("failed to write part file: No space left on device");
      expect(transfer?.receivedChunks).toBe(4);
      await until(() => disk.parts.size === 0, "the part file removed");
      // Chunks after the failure are refused: nothing more is written.
      await deliver(8, 9);
      expect(held).toHaveLength(2);
      expect(disk.files.size).toBe(0);
    });

    it("writes the chunks waiting for a full write when the link closes, and resumes after them", async () => {
      const bytes = bytesOf(10 * CHUNK_SIZE - 3);
      const { a, b, disk, held, fileId, deliver } = await heldDisk(bytes);
      await deliver(0, 6); // one write of 4; two chunks wait for more
      expect(held.map((w) => w.offset)).toEqual([0]);
      disconnect(a, b);
      expect(statusOn(b, fileId)).toBe("interrupted");
      for (let i = 0; i < 5; i += 1) await Promise.resolve(); // no timer runs meanwhile
      // The waiting two went to the disk at once; none counts before the disk confirms it.
      expect(held.map((w) => [w.offset, w.length])).toEqual([
        [0, 4 * CHUNK_SIZE],
        [4 * CHUNK_SIZE, 2 * CHUNK_SIZE],
      ]);
      expect(b.manager.transfers().get(fileId)?.receivedChunks).toBe(0);

      connect(a, b);
      const requests: { type: string; receivedChunks?: number }[] = [];
      const ask = () =>
        b.manager.resumeTransfers(A, (message) => {
          requests.push(message);
          void a.receive(B, message);
        });
      // Two asks for the same pause (the link's open steps ran twice) send one request.
      const resumed = Promise.all([ask(), ask()]);
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(requests).toEqual([]); // waits for the writes
      for (const write of held) write.go();
      await resumed;
      expect(requests).toMatchObject([{ type: "resume-transfer", receivedChunks: 6 }]);
      await until(() => statusOn(b, fileId) === "complete" || held.length > 2, "more writes");
      while (statusOn(b, fileId) !== "complete") {
        for (const write of held.splice(0)) write.go();
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      expect(sameBytes(disk.files.get("/desk/photo.bin"), bytes)).toBe(true);
    });

    it("writes a lone chunk after a short wait when no more come", async () => {
      const { b, held, fileId, deliver } = await heldDisk(bytesOf(12 * CHUNK_SIZE));
      await deliver(0, 5);
      expect(held.map((w) => w.offset)).toEqual([0]);
      await until(() => held.length === 2, "the waiting chunk's write", 2000);
      expect(held.map((w) => [w.offset, w.length])[1]).toEqual([4 * CHUNK_SIZE, CHUNK_SIZE]);
      for (const write of held) write.go();
      await until(() => b.manager.transfers().get(fileId)?.receivedChunks === 5, "5 written");
    });
  });

  it("ends in error, with its part file gone, when the link closes before data or the data stalls", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
    const { a, b } = pair();
    const first = await offer(a, b, bytesOf(3 * CHUNK_SIZE), "one.bin");
    a.links.get(B)?.close();
    await b.manager.acceptOffer(first);
    expect(statusOn(b, first)).toBe("transferring");
    vi.advanceTimersByTime(60_000);
    await vi.runOnlyPendingTimersAsync();
    expect(statusOn(b, first)).toBe("error");

    connect(a, b);
    const second = await offer(a, b, bytesOf(3 * CHUNK_SIZE), "two.bin");
    a.links.get(B)?.close();
    await b.manager.acceptOffer(second);
    b.manager.linkClosed(A);
    expect(statusOn(b, second)).toBe("error");
    await vi.runOnlyPendingTimersAsync();
    expect(b.files.parts.size).toBe(0);
    expect([...b.files.files.keys()]).toEqual([]);
  });

  it("saves nothing when the bytes do not match the offered SHA-256", async () => {
    const { a, b } = pair();
    const bytes = bytesOf(3 * CHUNK_SIZE);
    const fileId = await offer(a, b, bytes);
    a.files.files.set("/src/photo.bin", bytesOf(3 * CHUNK_SIZE, 99)); // changed after the offer
    await b.manager.acceptOffer(fileId);
    await until(() => statusOn(b, fileId) === "error", "the error");
    expect(b.manager.transfers().get(fileId)?.error).toBe("hash mismatch");
    expect(b.files.files.size).toBe(0);
    expect(b.files.parts.size).toBe(0);
  });

  it("keeps the size and in-flight limits on both sides", async () => {
    const { a, b } = pair();
    a.files.files.set("/src/max", { length: MAX_FILE_SIZE } as unknown as Uint8Array);
    a.files.access.fileInfo = (path) =>
      Promise.resolve({
        size: path === "/src/over" ? MAX_FILE_SIZE + 1 : MAX_FILE_SIZE,
        sha256: "0".repeat(64),
        isLink: false,
      });
    a.files.access.readChunk = () => Promise.resolve("");
    expect(await a.manager.offerFile(B, "/src/over")).toMatch(/larger than 200 MiB/);
    expect(await a.manager.offerFile(B, "/src/max")).toBeNull();
    // 200 MiB + 200 MiB fill the bytes in flight; a third is refused.
    expect(await a.manager.offerFile(B, "/src/max")).toBeNull();
    expect(await a.manager.offerFile(B, "/src/max")).toMatch(/Too many transfers/);

    await b.receive(A, {
      type: "file-offer",
      fileId: "big",
      fileName: "x",
      fileSize: MAX_FILE_SIZE + 1,
    });
    for (let i = 0; i < 7; i += 1) {
      await b.receive(A, { type: "file-offer", fileId: `f${i}`, fileName: "x", fileSize: 10 });
    }
    await until(() => b.manager.incomingOffers().length >= 7, "offers");
    expect(b.manager.incomingOffers().map((o) => o.fileId)).not.toContain("big");
    a.links.get(B)?.close();
    for (let i = 0; i < 7; i += 1) await b.manager.acceptOffer(`f${i}`);
    const receiving = [...b.manager.transfers().values()].filter((t) => t.direction === "receive");
    expect(receiving).toHaveLength(6);
    expect(b.manager.incomingOffers().map((o) => o.fileId)).toContain("f6");
  });

  it("refuses files on a link that has not proven its peer, with a text on both sides", async () => {
    const { a, b } = pair();
    a.files.files.set("/src/x.txt", bytesOf(10));
    a.proven = false;
    expect(await a.manager.offerFile(B, "/src/x.txt")).toMatch(/not verified/);
    a.proven = true;
    b.proven = false;
    expect(await a.manager.offerFile(B, "/src/x.txt")).toBeNull();
    await until(() => b.manager.notice(A) !== undefined, "the notice");
    expect(b.manager.notice(A)).toMatch(/not verified/);
    expect(b.manager.incomingOffers()).toEqual([]);
  });

  it("answers resume requests it cannot serve with the matching refusal", async () => {
    const { a, b } = pair();
    const fileId = await offer(a, b, bytesOf(3 * CHUNK_SIZE));
    const replies: unknown[] = [];
    const capture = {
      open: true,
      isOpen: () => true,
      send: (text: string) => replies.push(JSON.parse(text)),
      waitForRoom: () => Promise.resolve(true),
    };
    const c = "c".repeat(64);
    a.links.set(c, capture as never);
    a.links.set(B, capture as never);
    const request = {
      type: "resume-transfer",
      fileId,
      fileName: "photo.bin",
      fileSize: 3 * CHUNK_SIZE,
      fileHash: "",
      receivedChunks: 1,
      totalChunks: 3,
    };
    await a.receive(c, request);
    await a.receive(B, { ...request, totalChunks: 4 });
    await a.receive(B, { ...request, fileHash: "1:0" });
    expect(replies).toMatchObject([
      { type: "resume-reject", fileId, reason: "no-state" },
      { type: "resume-reject", fileId, reason: "unknown" },
      { type: "resume-reject", fileId, reason: "file-modified" },
    ]);
    expect(statusOn(a, fileId)).toBe("pending");
  });

  it("downloads a folder into a fresh folder, every hostile name kept inside it", async () => {
    const { a, b } = pair();
    const names = ["top.txt", "sub/deep/x.bin", "sub/y.txt"];
    for (const [i, name] of names.entries())
      a.files.files.set(`/home/pics/${name}`, bytesOf(10 + i, i));
    b.files.files.set("/desk/pics/old.txt", bytesOf(1)); // a folder of that name exists
    expect(await a.manager.offerDirectory(B, "/home/pics")).toBeNull();
    await until(() => b.manager.incomingDirOffers().length === 1, "the folder offer");
    const dir = b.manager.incomingDirOffers()[0];
    expect(dir?.files.map((f) => f.name).sort()).toEqual([...names].sort());
    b.manager.requestAllFromDir(dir?.dirId ?? "");
    await until(
      () => [...b.manager.transfers().values()].filter((t) => t.status === "complete").length === 3,
      "three files",
    );
    for (const [i, name] of names.entries()) {
      expect(sameBytes(b.files.files.get(`/desk/pics (1)/${name}`), bytesOf(10 + i, i))).toBe(true);
    }
    expect(b.records).toEqual([]); // folder files make no conversation records

    // A hostile folder offer: its names stay below the fresh folder.
    const hostile = ["../../etc/passwd", "/abs/evil", "..\\win", "a/../../b"];
    await b.receive(A, {
      type: "dir-offer",
      dirId: "evil",
      dirName: "..",
      files: hostile.map((name) => ({ name, size: 1 })),
    });
    for (const name of hostile) {
      b.manager.requestFromDir("evil", name);
      await b.receive(A, { type: "file-offer", fileId: `e-${name}`, fileName: name, fileSize: 1 });
    }
    await until(() => b.files.parts.size === 4, "four part files");
    expect([...b.files.parts.keys()].every((path) => path.startsWith("/desk/_/"))).toBe(true);
    expect([...b.files.parts.keys()].map((p) => p.replace(/\.\d+\.part$/, ""))).toEqual([
      "/desk/_/_/_/etc/passwd",
      "/desk/_/abs/evil",
      "/desk/_/_/win",
      "/desk/_/a/_/_/b",
    ]);
  });

  it("declining an offer sends nothing and writes nothing", async () => {
    const { a, b } = pair();
    const fileId = await offer(a, b, bytesOf(100));
    const sentBefore = a.links.get(B)?.queue.length ?? 0;
    b.manager.declineOffer(fileId);
    expect(b.manager.incomingOffers()).toEqual([]);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(a.links.get(B)?.queue.length ?? 0).toBe(sentBefore);
    expect(statusOn(a, fileId)).toBe("pending");
    expect(b.files.parts.size + b.files.files.size).toBe(0);
  });
});
