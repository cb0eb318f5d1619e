import { describe, expect, it } from "vitest";
import type { TimerHost } from "../../src/messaging/typingTracker";
import { lengthCounter, textToSend, TypingSignal } from "../../src/ui/conversation/composerRules";

/** Timers run by hand: `advance` fires every timer due by then. */
function manualTimers() {
  let now = 0;
  const pending = new Map<number, { at: number; task: () => void }>();
  let next = 0;
  const host: TimerHost = {
    setTimeout: (task, ms) => {
      next += 1;
      pending.set(next, { at: now + ms, task });
      return next;
    },
    clearTimeout: (timer) => {
      pending.delete(timer as number);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, timer] of [...pending]) {
      if (timer.at > now) continue;
      pending.delete(id);
      timer.task();
    }
  };
  return { host, advance, pending };
}

describe("composer rules", () => {
  it.each([
    { length: 4500, counter: null },
    { length: 4501, counter: { text: "4501/5000", danger: false } },
    { length: 4999, counter: { text: "4999/5000", danger: false } },
    { length: 5000, counter: { text: "5000/5000", danger: true } },
  ])("counter at $length characters", ({ length, counter }) => {
    expect(lengthCounter(length)).toEqual(counter);
  });

  it("sends the trimmed text, and nothing for blank or over-long text", () => {
    expect(textToSend("  hello\nthere \n")).toBe("hello\nthere");
    expect(textToSend(" \n\t ")).toBeNull();
    expect(textToSend("")).toBeNull();
    expect(textToSend("x".repeat(5000))).toHaveLength(5000);
    expect(textToSend("x".repeat(5001))).toBeNull();
    // Surrounding white space does not count against the limit.
    expect(textToSend(` ${"x".repeat(5000)} `)).toHaveLength(5000);
  });

  it("says typing on each change and stopped 2000 ms after the last, at once when blank", () => {
    const timers = manualTimers();
    const sent: boolean[] = [];
    const signal = new TypingSignal((typing) => sent.push(typing), timers.host);
    signal.changed("h");
    timers.advance(1500);
    signal.changed("hi");
    timers.advance(1500);
    expect(sent).toEqual([true, true]);
    timers.advance(500);
    expect(sent).toEqual([true, true, false]);

    signal.changed("hey");
    signal.changed("   ");
    expect(sent).toEqual([true, true, false, true, false]);
    expect(timers.pending.size).toBe(0);

    signal.changed("again");
    signal.sent();
    timers.advance(5000);
    expect(sent.slice(5)).toEqual([true, false]);
  });
});
