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
function fakeCore(
  failing = new Set<string>(),
  answer: (args: CommandArgs) => unknown = () => null,
) {
  const calls: [string, CommandArgs][] = [];
  const held: (() => void)[] = [];
  let holding = false;
  const invoke: Invoke = async <T>(name: string, args: CommandArgs = {}): Promise<T> => {
    calls.push([name, args]);
    if (holding) await new Promise<void>((resolve) => held.push(resolve));
    if (failing.has(name)) throw new Error(`${name} refused`);
    return answer(args) as T;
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

  it("seals and stores a turn's new rows in one call per peer, each answered its own sealed body", async () => {
    // The core answers each row's body marked, as a stand-in for its sealed form.
    const core = fakeCore(new Set(), (args) =>
      (args.messages as ChatMessagePayload[] | undefined)?.map((m) => `sealed ${m.body}`),
    );
    const queue = new MessageWriteQueue(core.invoke);
    const forB = { remoteX25519PublicHex: "kb", remotePeerId: "b" };
    const forC = { remoteX25519PublicHex: "kc", remotePeerId: "c" };
    const text = (id: string, body: string) => ({ ...row(id), body });
    void queue.raiseStatus(["0"], 1);
    const sealed = [
      queue.addSealed(forB, text("1", "abc")),
      queue.addSealed(forC, text("2", "xyz")),
      queue.addSealed(forB, text("3", "123")),
    ];
    void queue.single("db_edit_message", { id: "0" });
    const late = queue.addSealed(forB, text("4", "late"));
    expect(await Promise.all([...sealed, late])).toEqual([
      "sealed abc",
      "sealed xyz",
      "sealed 123",
      "sealed late",
    ]);
    // Rows go ahead of status raises, never ahead of the other commands.
    expect(
      core.calls.map(([name, args]) => [name, args.remotePeerId, args.ids ?? args.id]),
    ).toEqual([
      ["db_add_sealed_messages", "b", undefined],
      ["db_add_sealed_messages", "c", undefined],
      ["db_mark_delivered_all", undefined, ["0"]],
      ["db_edit_message", undefined, "0"],
      ["db_add_sealed_messages", "b", undefined],
    ]);
    expect(core.calls[0]?.[1]).toMatchObject({
      remoteX25519PublicHex: "kb",
      messages: [text("1", "abc"), text("3", "123")],
    });
  });

  it("fails every row of a failed sealing call, and each row an answer left without its body", async () => {
    const refusing = fakeCore(new Set(["db_add_sealed_messages"]));
    const key = { remoteX25519PublicHex: "k", remotePeerId: "b" };
    let queue = new MessageWriteQueue(refusing.invoke);
    const refused = await Promise.allSettled([
      queue.addSealed(key, row("1")),
      queue.addSealed(key, row("2")),
    ]);
    expect(refused.map((result) => result.status === "rejected" && String(result.reason))).toEqual([
      "Error: db_add_sealed_messages refused",
      "Error: db_add_sealed_messages refused",
    ]);
    queue = new MessageWriteQueue(fakeCore(new Set(), () => ["only one"]).invoke);
    const short = await Promise.allSettled([
      queue.addSealed(key, row("1")),
      queue.addSealed(key, row("2")),
    ]);
    expect(
      short.map((result) => (result.status === "fulfilled" ? result.value : String(result.reason))),
    ).toEqual(["only one", "NativeError: no sealed body in the answer"]);
  });

  it("sends a turn's rows to seal while a round is out, unless another command waits", async () => {
    const core = fakeCore(new Set(), (args) =>
      (args.messages as unknown[] | undefined)?.map(() => "s"),
    );
    const queue = new MessageWriteQueue(core.invoke);
    const key = { remoteX25519PublicHex: "k", remotePeerId: "b" };
    const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
    core.hold();
    void queue.raiseStatus(["0"], 1);
    await turn();
    void queue.raiseStatus(["0"], 2);
    void queue.addSealed(key, row("1"));
    await turn();
    // The status raise of this turn waits for the round that is out; the row does not.
    expect(core.calls.map(([name]) => name)).toEqual([
      "db_mark_delivered_all",
      "db_add_sealed_messages",
    ]);
    void queue.single("db_edit_message", { id: "0" });
    void queue.addSealed(key, row("2"));
    await turn();
    expect(core.calls).toHaveLength(2);
    core.release();
    await queue.settled();
    expect(core.calls.map(([name, args]) => [name, args.ids ?? args.id])).toEqual([
      ["db_mark_delivered_all", ["0"]],
      ["db_add_sealed_messages", undefined],
      ["db_mark_delivered_all", ["0"]],
      ["db_edit_message", "0"],
      ["db_add_sealed_messages", undefined],
    ]);
  });
});
