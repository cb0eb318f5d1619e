import { describe, expect, it, vi } from "vitest";
import type { CommandArgs, Invoke } from "../../src/native/bridgeMessages";
import { MAX_DECRYPT_BATCH, PeerDecryptBatch } from "../../src/messaging/peerDecryptBatch";

const KEY = "c".repeat(64);
const PEER = "b".repeat(64);

/** A fake core that "opens" a body by dropping its "sealed-" prefix and refuses anything else. */
function fakeCore() {
  const calls: CommandArgs[] = [];
  let release: (() => void) | undefined;
  let hold = false;
  const invoke: Invoke = async <T>(name: string, args: CommandArgs = {}): Promise<T> => {
    expect(name).toBe("decrypt_batch_from_peer");
    calls.push(args);
    if (hold) await new Promise<void>((resolve) => (release = resolve));
    const items = (args.ciphertextHexes as string[]).map((hex) =>
      hex.startsWith("sealed-")
        ? { plaintext: hex.slice("sealed-".length) }
        : { error: "decrypt failed: authentication failed" },
    );
    return items as T;
  };
  return {
    invoke,
    calls,
    holdNext() {
      hold = true;
    },
    release() {
      hold = false;
      release?.();
    },
  };
}

const args = (ciphertextHex: string, remotePeerId = PEER) => ({
  remoteX25519PublicHex: KEY,
  remotePeerId,
  ciphertextHex,
});

describe("peer decrypt batch", () => {
  it("sends the bodies of one turn in one call per conversation, each settling on its own", async () => {
    const core = fakeCore();
    const batch = new PeerDecryptBatch(core.invoke);
    const results = await Promise.allSettled([
      batch.decrypt(args("sealed-one")),
      batch.decrypt(args("garbage")),
      batch.decrypt(args("sealed-two")),
      batch.decrypt(args("sealed-other", "d".repeat(64))),
    ]);
    expect(results.map((r) => (r.status === "fulfilled" ? r.value : String(r.reason)))).toEqual([
      "one",
      "NativeError: decrypt failed: authentication failed",
      "two",
      "other",
    ]);
    expect(core.calls.map((c) => c.ciphertextHexes)).toEqual([
      ["sealed-one", "garbage", "sealed-two"],
      ["sealed-other"],
    ]);
  });

  it("splits above the cap and gathers what is asked while a call runs into the next call", async () => {
    const core = fakeCore();
    const batch = new PeerDecryptBatch(core.invoke);
    core.holdNext();
    const many = Array.from({ length: MAX_DECRYPT_BATCH + 5 }, (_, i) =>
      batch.decrypt(args(`sealed-${i}`)),
    );
    await vi.waitFor(() => {
      expect(core.calls).toHaveLength(1);
    });
    const late = [batch.decrypt(args("sealed-late1")), batch.decrypt(args("sealed-late2"))];
    core.release();
    await Promise.all([...many, ...late]);
    expect(core.calls.map((c) => (c.ciphertextHexes as string[]).length)).toEqual([
      MAX_DECRYPT_BATCH,
      7,
    ]);
  });

  it("fails every body of a call the core refuses", async () => {
    const invoke: Invoke = () => Promise.reject(new Error("native bridge closed"));
    const batch = new PeerDecryptBatch(invoke);
    const results = await Promise.allSettled([
      batch.decrypt(args("sealed-a")),
      batch.decrypt(args("sealed-b")),
    ]);
    expect(results.map((r) => r.status === "rejected" && String(r.reason))).toEqual([
      "Error: native bridge closed",
      "Error: native bridge closed",
    ]);
  });

  it("defers through queueMicrotask called as a plain function, as browsers require", async () => {
    const original = globalThis.queueMicrotask;
    vi.stubGlobal("queueMicrotask", function (this: unknown, task: () => void) {
      if (this !== undefined && this !== globalThis) throw new TypeError("Illegal invocation");
      original(task);
    });
    try {
      const batch = new PeerDecryptBatch(fakeCore().invoke);
      await expect(batch.decrypt(args("sealed-hi"))).resolves.toBe("hi");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
