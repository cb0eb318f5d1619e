import { describe, expect, it } from "vitest";
import type { CommandArgs, Invoke } from "../../src/native/bridgeMessages";
import type { ChatMessagePayload } from "../../src/stores/chatMessageRecord";
import { MAX_WRITE_BATCH, MessageWriteQueue } from "../../src/stores/messageWriteQueue";

const row = (id: string): ChatMessagePayload => ({
  id,
  senderPeerId: "a",
  senderName: "a",
  recipientPeerId: "b",
  body: "x",
  timestamp: 1,
  encrypted: false,
  messageType: "text",
});

/** A core that answers after `release()` when held, and records each command in arrival order. */
function fakeCore(failing = new Set<string>()) {
  const calls: [string, CommandArgs][] = [];
  const held: (() => void)[] = [];
  let holding = false;
  const invoke: Invoke = async <T>(name: string, args: CommandArgs = {}): Promise<T> => {
    calls.push([name, args]);
    if (holding) await new Promise<void>((resolve) => held.push(resolve));
    if (failing.has(name)) throw new Error(`${name} refused`);
    return null as T;
  };
  return {
    invoke,
    calls,
    hold: () => (holding = true),
    release: () => {
      holding = false;
      for (const resolve of held.splice(0)) resolve();
    },
  };
}

describe("message write queue", () => {
  it("joins writes of a kind across writes they cannot affect, and keeps the others' order", async () => {
    const core = fakeCore();
    const queue = new MessageWriteQueue(core.invoke);
    const entry = (id: string) => ({
      messageId: id,
      plaintextBody: id,
      senderName: "",
      timestamp: 1,
    });
    void queue.addMessage(row("1"));
    void queue.index(entry("1"));
    void queue.addMessage(row("2"));
    void queue.raiseStatus(["1"], 1);
    void queue.index(entry("2"));
    void queue.raiseStatus(["2"], 1);
    void queue.raiseStatus(["1"], 2);
    void queue.single("db_edit_message", { id: "1" });
    void queue.addMessage(row("3"));
    void queue.raiseStatus(["3"], 1);
    await queue.settled();
    const shown = core.calls.map(([name, args]) => [name, args.ids ?? args.id ?? args.messages]);
    expect(shown).toEqual([
      ["db_add_messages", [row("1"), row("2")]],
      ["db_index_messages", [entry("1"), entry("2")]],
      ["db_mark_delivered_all", ["1", "2"]],
      ["db_mark_delivered_all", ["1"]],
      ["db_edit_message", "1"],
      ["db_add_messages", [row("3")]],
      ["db_mark_delivered_all", ["3"]],
    ]);
  });

  it("puts a round's rows ahead of the search entries and status raises asked for before them", async () => {
    const core = fakeCore();
    const queue = new MessageWriteQueue(core.invoke);
    // As a send does: the sealed body's search entry first, then its row.
    void queue.index({ messageId: "1", plaintextBody: "hi", senderName: "", timestamp: 1 });
    void queue.raiseStatus(["0"], 2);
    const stored = queue.addMessage(row("1"));
    void queue.single("db_edit_message", { id: "0" });
    void queue.index({ messageId: "2", plaintextBody: "yo", senderName: "", timestamp: 1 });
    void queue.addMessage(row("2"));
    await stored;
    await queue.settled();
    expect(core.calls.map(([name]) => name)).toEqual([
      "db_add_messages",
      "db_index_messages",
      "db_mark_delivered_all",
      "db_edit_message",
      "db_add_messages",
      "db_index_messages",
    ]);
  });

  it("gathers the writes of later turns while a round is out into full commands of at most 1000", async () => {
    const core = fakeCore();
    const queue = new MessageWriteQueue(core.invoke);
    core.hold();
    void queue.addMessage(row("first"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(core.calls).toHaveLength(1);
    // One write per turn, as arriving messages come: none goes out while the first is unanswered.
    for (let i = 0; i < MAX_WRITE_BATCH + 2; i += 1) {
      void queue.addMessage(row(String(i)));
      await Promise.resolve();
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(core.calls).toHaveLength(1);
    core.release();
    await queue.settled();
    expect(core.calls.map(([, args]) => (args.messages as unknown[]).length)).toEqual([
      1,
      MAX_WRITE_BATCH,
      2,
    ]);
  });

  it("fails every write of a failed command with its failure, and goes on with the next", async () => {
    const core = fakeCore(new Set(["db_add_messages"]));
    const queue = new MessageWriteQueue(core.invoke);
    const results = await Promise.allSettled([
      queue.addMessage(row("1")),
      queue.addMessage(row("2")),
      queue.raiseStatus(["1"], 2),
    ]);
    expect(results.map((result) => result.status)).toEqual(["rejected", "rejected", "fulfilled"]);
    expect(String((results[0] as PromiseRejectedResult).reason)).toBe(
      "Error: db_add_messages refused",
    );
  });
});
