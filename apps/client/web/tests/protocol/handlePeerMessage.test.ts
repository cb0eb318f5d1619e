import { beforeEach, describe, expect, it } from "vitest";
import { MAX_PEER_MESSAGE_BYTES } from "../../src/protocol/limits";
import { captureLog } from "./logLines";
import { dispatchHarness, OTHER, PEER, PEER8 } from "./dispatchHarness";

/** A "typing" frame padded with `filler` to exactly `bytes` UTF-8 bytes. */
function frameOfBytes(bytes: number, filler: string, fillerBytes: number): string {
  const base = JSON.stringify({ type: "typing", isTyping: true, pad: "" });
  const room = bytes - base.length;
  const count = Math.floor(room / fillerBytes);
  const ascii = room - count * fillerBytes;
  return JSON.stringify({
    type: "typing",
    isTyping: true,
    pad: filler.repeat(count) + "x".repeat(ascii),
  });
}

describe("handlePeerMessage", () => {
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    log = captureLog();
  });

  describe("frame size, checked before parsing", () => {
    it.each([
      ["ASCII", "x", 1],
      ["two-byte", "é", 2],
      ["three-byte", "€", 3],
      ["four-byte (surrogate pair)", "😀", 4],
    ])(
      "processes exactly 524288 UTF-8 bytes of %s text and rejects one byte more",
      async (_l, filler, size) => {
        const harness = dispatchHarness();
        const exact = frameOfBytes(MAX_PEER_MESSAGE_BYTES, filler, size);
        expect(new TextEncoder().encode(exact).length).toBe(MAX_PEER_MESSAGE_BYTES);
        await harness.receive(exact);
        expect(harness.delivered).toHaveLength(1);

        const over = frameOfBytes(MAX_PEER_MESSAGE_BYTES + 1, filler, size);
        expect(new TextEncoder().encode(over).length).toBe(MAX_PEER_MESSAGE_BYTES + 1);
        await harness.receive(over);
        expect(harness.delivered).toHaveLength(1);
        expect(log.texts("warn")).toEqual([`[webrtc] rejected oversized message from ${PEER8}`]);
        expect(harness.rejected()).toBe(1);
      },
    );

    it("rejects an over-long text that is not even JSON by its length alone", async () => {
      const harness = dispatchHarness();
      await harness.receive("{".repeat(MAX_PEER_MESSAGE_BYTES + 1));
      expect(log.texts("warn")).toEqual([`[webrtc] rejected oversized message from ${PEER8}`]);
    });
  });

  describe("structure", () => {
    it.each([
      ["an empty type", '{"type":""}', `[webrtc] rejected message without type from ${PEER8}`],
      [
        "a JSON array",
        '[{"type":"typing"}]',
        `[webrtc] rejected message without type from ${PEER8}`,
      ],
      ["JSON null", "null", `[webrtc] rejected message without type from ${PEER8}`],
      ["a numeric type", '{"type":7}', `[webrtc] rejected message without type from ${PEER8}`],
      ["text that is not JSON", "hello", `[webrtc] invalid message from ${PEER8}`],
      [
        "an unknown type",
        '{"type":"teleport"}',
        `[webrtc] rejected unknown message type from ${PEER8}`,
      ],
      [
        "an inherited member name as type",
        '{"type":"toString"}',
        `[webrtc] rejected unknown message type from ${PEER8}`,
      ],
    ])("rejects %s", async (_label, text, line) => {
      const harness = dispatchHarness();
      await harness.receive(text);
      expect(harness.delivered).toEqual([]);
      expect(log.texts("warn")).toEqual([line]);
      expect(harness.rejected()).toBe(1);
    });

    it.each([
      ["rejects", () => Promise.reject(new Error("command failed"))],
      [
        "throws",
        () => {
          throw new Error("command failed");
        },
      ],
    ])("logs and counts an owner that %s apart from rejected messages", async (_label, owner) => {
      const harness = dispatchHarness();
      harness.handlers.register("typing", owner);
      await expect(harness.receive({ type: "typing", isTyping: true })).resolves.toBeUndefined();
      expect(log.texts("warn")).toEqual([]);
      expect(log.texts("error")).toEqual([
        `[webrtc] failed to handle typing from ${PEER8}: command failed`,
      ]);
      expect(harness.rejected()).toBe(0);
      expect(harness.handlerFailed()).toBe(1);
    });
  });

  describe("protocol version", () => {
    it("processes a message without v as version 1, silently", async () => {
      const harness = dispatchHarness();
      await harness.receive({ type: "typing", isTyping: true });
      expect(harness.delivered).toHaveLength(1);
      expect(log.texts("warn")).toEqual([]);
    });

    it("processes a newer version with this version's rules and warns", async () => {
      const harness = dispatchHarness();
      await harness.receive({ type: "typing", isTyping: true, v: 2 });
      expect(harness.delivered).toHaveLength(1);
      expect(log.texts("warn")).toEqual([
        `[webrtc] peer ${PEER.slice(0, 8)} uses protocol v2 (we support v1)`,
      ]);
      expect(harness.rejected()).toBe(0);
    });
  });

  describe("call messages", () => {
    it("hands voice messages to the call handler before any check, whatever their version", async () => {
      const harness = dispatchHarness();
      await harness.receive({ type: "voice-ice", v: 9, candidate: 1 });
      expect(harness.callSignals).toEqual([[PEER, { type: "voice-ice", v: 9, candidate: 1 }]]);
      expect(log.texts("warn")).toEqual([]);
    });

    it("limits call-offer, call-answer, call-end and screen-share together to 10 a second", async () => {
      const harness = dispatchHarness();
      const types = ["call-offer", "call-answer", "call-end", "screen-share"];
      for (let i = 0; i < 12; i += 1) await harness.receive({ type: types[i % 4], v: 1 });
      expect(harness.callSignals).toHaveLength(10);
      expect(harness.rateLimited()).toBe(2);
      expect(log.texts()).toEqual([]);
    });
  });

  describe("rate limiter", () => {
    it.each([
      ["typing", { type: "typing", isTyping: true }, 20],
      [
        "message-reaction",
        (i: number) => ({ type: "message-reaction", messageId: `m${i}`, emoji: "👍" }),
        30,
      ],
      ["message-read", { type: "message-read", messageIds: [] }, 60],
      ["message-delivered", { type: "message-delivered", messageIds: [] }, 60],
      ["presence", { type: "presence", status: "online" }, 10],
      ["set-disappearing-timer", { type: "set-disappearing-timer", duration: 0 }, 10],
    ])("lets %s through %i times a second per peer", async (_bucket, frame, max) => {
      const harness = dispatchHarness();
      const make = (i: number) => (typeof frame === "function" ? frame(i) : frame);
      for (let i = 0; i <= max; i += 1) await harness.receive(make(i));
      expect(harness.delivered).toHaveLength(max);
      expect(harness.rateLimited()).toBe(1);

      // Another peer in the same second is unaffected.
      await harness.receive(make(1000), OTHER);
      expect(harness.delivered).toHaveLength(max + 1);

      // 999 ms after the window began it is still full; at 1000 ms it starts again.
      harness.clock.now += 999;
      await harness.receive(make(1001));
      expect(harness.delivered).toHaveLength(max + 1);
      harness.clock.now += 1;
      await harness.receive(make(1002));
      expect(harness.delivered).toHaveLength(max + 2);
      expect(harness.rateLimited()).toBe(2);
      expect(log.texts()).toEqual([]);
    });

    it("counts a limited message before its field checks", async () => {
      const harness = dispatchHarness();
      for (let i = 0; i < 20; i += 1) await harness.receive({ type: "typing", isTyping: "no" });
      await harness.receive({ type: "typing", isTyping: true });
      expect(harness.delivered).toEqual([]);
      expect(harness.rateLimited()).toBe(1);
    });

    it("never limits types outside the buckets", async () => {
      const harness = dispatchHarness();
      for (let i = 0; i < 100; i += 1) await harness.receive({ type: "file-accept", fileId: "f" });
      expect(harness.delivered).toHaveLength(100);
      expect(harness.rateLimited()).toBe(0);
    });
  });

  describe("replay filter", () => {
    const reaction = { type: "message-reaction", messageId: "m", emoji: "👍", action: "add" };

    it("applies the same reaction once within five minutes, and again after", async () => {
      const harness = dispatchHarness();
      await harness.receive(reaction);
      harness.clock.now += 299_999;
      await harness.receive(reaction);
      expect(harness.delivered).toHaveLength(1);
      // The duplicate did not refresh the time: five minutes after the first it passes again.
      harness.clock.now += 1;
      await harness.receive(reaction);
      expect(harness.delivered).toHaveLength(2);
      expect(log.texts()).toEqual([]);
    });

    it.each([
      ["another action", { ...reaction, action: "remove" }],
      ["an action normalised to add", { ...reaction, action: "anything" }, false],
      ["another emoji", { ...reaction, emoji: "🎉" }],
      ["another message", { ...reaction, messageId: "n" }],
    ])(
      "keys reactions by action, peer, message and emoji: %s",
      async (_l, second, distinct = true) => {
        const harness = dispatchHarness();
        await harness.receive(reaction);
        await harness.receive(second);
        expect(harness.delivered).toHaveLength(distinct ? 2 : 1);
      },
    );

    it("keys reactions by the sending peer", async () => {
      const harness = dispatchHarness();
      await harness.receive(reaction);
      await harness.receive(reaction, OTHER);
      expect(harness.delivered).toHaveLength(2);
    });

    it("keys edits by peer, message and new body", async () => {
      const harness = dispatchHarness();
      const edit = { type: "message-edit", messageId: "m", newBody: "fixed" };
      await harness.receive(edit);
      await harness.receive(edit);
      await harness.receive({ ...edit, newBody: "fixed again" });
      await harness.receive(edit, OTHER);
      expect(harness.delivered.map((d) => d.message)).toEqual([
        { messageId: "m", newBody: "fixed", encrypted: false },
        { messageId: "m", newBody: "fixed again", encrypted: false },
        { messageId: "m", newBody: "fixed", encrypted: false },
      ]);
    });

    it("filters deletions id by id and drops a deletion with nothing new", async () => {
      const harness = dispatchHarness();
      await harness.receive({ type: "message-deleted", messageIds: ["a"] });
      await harness.receive({ type: "message-deleted", messageIds: ["a", "b", "b"] });
      await harness.receive({ type: "message-deleted", messageIds: ["a", "b"] });
      expect(harness.delivered.map((d) => d.message)).toEqual([
        { messageIds: ["a"] },
        { messageIds: ["b"] },
      ]);
      expect(log.texts()).toEqual([]);
    });

    it("consults the filter only after the field checks", async () => {
      const harness = dispatchHarness();
      await harness.receive({ ...reaction, emoji: "x".repeat(33) });
      await harness.receive({ ...reaction, emoji: "x".repeat(33) });
      expect(harness.delivered).toEqual([]);
      await harness.receive(reaction);
      expect(harness.delivered).toHaveLength(1);
    });
  });

  it("checks a message whose owner is not connected and routes it nowhere", async () => {
    const harness = dispatchHarness();
    const remove = harness.handlers.register("typing", () => {
      throw new Error("must not run");
    });
    remove();
    expect(harness.handlers.has("typing")).toBe(false);
    await harness.receive({ type: "typing", isTyping: true });
    expect(harness.delivered).toEqual([]);
    expect(harness.rejected()).toBe(0);
  });
});
