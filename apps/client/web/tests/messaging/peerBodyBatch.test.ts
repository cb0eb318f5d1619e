import { describe, expect, it, vi } from "vitest";
import type { CommandArgs, Invoke } from "../../src/native/bridgeMessages";
import {
  MAX_BODY_BATCH,
  OPEN_BATCH,
  PeerBodyBatch,
  SEAL_BATCH,
  type BodyBatchCommand,
} from "../../src/messaging/peerBodyBatch";

const KEY = "c".repeat(64);
const PEER = "b".repeat(64);

/**
 * A fake core for `command` that turns a body "ok-x" into "x!" and refuses anything else, as the
 * real commands answer: one item per body, the result under the command's field or an error.
 */
function fakeCore(command: BodyBatchCommand) {
  const calls: CommandArgs[] = [];
  let release: (() => void) | undefined;
  let hold = false;
  const invoke: Invoke = async <T>(name: string, args: CommandArgs = {}): Promise<T> => {
    expect(name).toBe(command.name);
    calls.push(args);
    if (hold) await new Promise<void>((resolve) => (release = resolve));
    const items = (args[command.itemsKey] as string[]).map((body) =>
      body.startsWith("ok-")
        ? { [command.resultKey]: `${body.slice(3)}!` }
        : { error: "authentication failed" },
    );
    return items as T;
  };
  const bodies = (call: CommandArgs) => call[command.itemsKey] as string[];
  return {
    invoke,
    calls,
    bodies,
    holdNext() {
      hold = true;
    },
    release() {
      hold = false;
      release?.();
    },
  };
}

const conversation = (remotePeerId = PEER) => ({ remoteX25519PublicHex: KEY, remotePeerId });

describe.each([OPEN_BATCH, SEAL_BATCH])("peer body batch: $name", (command) => {
  it("sends the bodies of one turn in one call per conversation, each settling on its own", async () => {
    const core = fakeCore(command);
    const batch = new PeerBodyBatch(core.invoke, command);
    const results = await Promise.allSettled([
      batch.run(conversation(), "ok-one"),
      batch.run(conversation(), "garbage"),
      batch.run(conversation(), "ok-two"),
      batch.run(conversation("d".repeat(64)), "ok-other"),
    ]);
    expect(results.map((r) => (r.status === "fulfilled" ? r.value : String(r.reason)))).toEqual([
      "one!",
      "NativeError: authentication failed",
      "two!",
      "other!",
    ]);
    expect(core.calls.map(core.bodies)).toEqual([["ok-one", "garbage", "ok-two"], ["ok-other"]]);
    expect(core.calls.map((c) => c.remotePeerId)).toEqual([PEER, "d".repeat(64)]);
  });

  it("splits above the cap and gathers what is asked while a call runs into the next call", async () => {
    const core = fakeCore(command);
    const batch = new PeerBodyBatch(core.invoke, command);
    core.holdNext();
    const many = Array.from({ length: MAX_BODY_BATCH + 5 }, (_, i) =>
      batch.run(conversation(), `ok-${i}`),
    );
    await vi.waitFor(() => {
      expect(core.calls).toHaveLength(1);
    });
    const late = [batch.run(conversation(), "ok-late1"), batch.run(conversation(), "ok-late2")];
    core.release();
    await Promise.all([...many, ...late]);
    expect(core.calls.map((c) => core.bodies(c).length)).toEqual([MAX_BODY_BATCH, 7]);
  });

  it("fails every body of a call the core refuses", async () => {
    const invoke: Invoke = () => Promise.reject(new Error("native bridge closed"));
    const batch = new PeerBodyBatch(invoke, command);
    const results = await Promise.allSettled([
      batch.run(conversation(), "ok-a"),
      batch.run(conversation(), "ok-b"),
    ]);
    expect(results.map((r) => r.status === "rejected" && String(r.reason))).toEqual([
      "Error: native bridge closed",
      "Error: native bridge closed",
    ]);
  });
});

it("defers through queueMicrotask called as a plain function, as browsers require", async () => {
  const original = globalThis.queueMicrotask;
  vi.stubGlobal("queueMicrotask", function (this: unknown, task: () => void) {
    if (this !== undefined && this !== globalThis) throw new TypeError("Illegal invocation");
    original(task);
  });
  try {
    const batch = new PeerBodyBatch(fakeCore(SEAL_BATCH).invoke, SEAL_BATCH);
    await expect(batch.run(conversation(), "ok-hi")).resolves.toBe("hi!");
  } finally {
    vi.unstubAllGlobals();
  }
});
