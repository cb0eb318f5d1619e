import { createHash } from "node:crypto";
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { CommandArgs, Invoke } from "../../src/native/bridgeMessages";
import { FileAccess } from "../../src/transfer/fileAccess";
import { CHUNK_SIZE } from "../../src/transfer/transferLimits";
import { startNativeCore, type NativeCore } from "../nativeCore";
import { bytesOf, connect, disconnect, Side, until } from "./fakeTransferPair";

const A = "a".repeat(64);
const B = "b".repeat(64);
const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

let root: string;
let desktop: string;
let core: NativeCore;

beforeAll(async () => {
  root = await mkdtemp(path.join(tmpdir(), "hushlane-transfer-"));
  desktop = path.join(root, "Desktop"); // does not exist yet: the first file creates it
  process.env.HUSHLANE_DESKTOP_DIR = desktop;
  core = await startNativeCore();
  delete process.env.HUSHLANE_DESKTOP_DIR;
});

afterAll(async () => {
  await core.dispose();
  await rm(root, { recursive: true, force: true });
});

/** Every file below `dir`, as paths relative to it. */
async function tree(dir: string): Promise<string[]> {
  const entries = await readdir(dir, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(dir, path.join(entry.parentPath, entry.name)))
    .sort();
}

describe("file transfer through the native part files", () => {
  it("streams a file and a folder to disk byte for byte, resuming after a cut link", async () => {
    // B's chunk writes are counted as they go to the core: the views hear of progress only a
    // few times a second.
    let writes = 0;
    const counted: Invoke = <T>(name: string, args?: CommandArgs) => {
      if (name === "write_part_file") writes += 1;
      return core.invoke<T>(name, args);
    };
    const a = new Side(A, new FileAccess(core.invoke));
    const b = new Side(B, new FileAccess(counted));
    connect(a, b);
    const src = path.join(root, "src");
    await mkdir(path.join(src, "album", "deep"), { recursive: true });
    const big = bytesOf(30 * CHUNK_SIZE + 17);
    await writeFile(path.join(src, "big.bin"), big);
    await writeFile(path.join(src, "album", "a.txt"), "alpha");
    await writeFile(path.join(src, "album", "deep", "b.bin"), bytesOf(CHUNK_SIZE + 1, 3));

    expect(await a.manager.offerFile(B, path.join(src, "big.bin"))).toBeNull();
    await until(() => b.manager.incomingOffers().length === 1, "the offer");
    const fileId = b.manager.incomingOffers()[0]?.fileId ?? "";
    await b.manager.acceptOffer(fileId);
    await until(() => writes >= 2, "2 writes");
    disconnect(a, b);
    expect(b.manager.transfers().get(fileId)?.status).toBe("interrupted");
    connect(a, b);
    await b.manager.resumeTransfers(A, (message) => {
      void a.receive(B, message);
    });
    await until(() => b.manager.transfers().get(fileId)?.status === "complete", "the file", 60_000);
    expect(sha(await readFile(path.join(desktop, "big.bin")))).toBe(sha(big));

    expect(await a.manager.offerDirectory(B, path.join(src, "album"))).toBeNull();
    await until(() => b.manager.incomingDirOffers().length === 1, "the folder offer");
    b.manager.requestAllFromDir(b.manager.incomingDirOffers()[0]?.dirId ?? "");
    await until(
      () => [...b.manager.transfers().values()].filter((t) => t.status === "complete").length === 3,
      "the folder's files",
      60_000,
    );
    expect(await tree(desktop)).toEqual(["album/a.txt", "album/deep/b.bin", "big.bin"]);
    expect(await readFile(path.join(desktop, "album", "a.txt"), "utf8")).toBe("alpha");
  }, 120_000);

  it("keeps a hostile folder offer's files inside the fresh folder", async () => {
    const files = new FileAccess(core.invoke);
    const a = new Side(A);
    const b = new Side(B, files);
    connect(a, b);
    const names = ["../../escape.txt", "/etc/abs.txt", "x/../../../up.txt"];
    await b.receive(A, {
      type: "dir-offer",
      dirId: "hostile",
      dirName: "../..",
      files: names.map((name) => ({ name, size: 3 })),
    });
    await until(() => b.manager.incomingDirOffers().length === 1, "the offer");
    for (const name of names) {
      b.manager.requestFromDir("hostile", name);
      await b.receive(A, { type: "file-offer", fileId: name, fileName: name, fileSize: 3 });
    }
    await until(() => b.manager.transfers().size === 3, "three transfers");
    for (const name of names) {
      await b.receive(A, {
        type: "file-chunk",
        fileId: name,
        chunkIndex: 0,
        totalChunks: 1,
        data: "YWJj",
      });
    }
    await until(
      () => [...b.manager.transfers().values()].every((t) => t.status === "complete"),
      "three files",
    );
    expect(await tree(root)).toEqual(
      expect.arrayContaining([
        "Desktop/_/_/_/escape.txt",
        "Desktop/_/etc/abs.txt",
        "Desktop/_/x/_/_/_/up.txt",
      ]),
    );
    expect(
      (await tree(root)).filter((p) => !p.startsWith("Desktop/") && !p.startsWith("src/")),
    ).toEqual([]);
  }, 60_000);
});
