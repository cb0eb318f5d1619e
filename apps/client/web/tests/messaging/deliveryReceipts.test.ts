import { describe, expect, it } from "vitest";
import { DeliveryReceipts, RECEIPT_SPACING_MS } from "../../src/messaging/deliveryReceipts";
import type { TimerHost } from "../../src/messaging/typingTracker";

/** Timers run by hand: `advance` moves the clock and runs what came due, in order. */
function manualTime() {
  let now = 0;
  let timers: { at: number; task: () => void; id: number }[] = [];
  let nextId = 1;
  const host: TimerHost = {
    setTimeout: (task, ms) => {
      const id = nextId++;
      timers.push({ at: now + ms, task, id });
      return id;
    },
    clearTimeout: (id) => {
      timers = timers.filter((timer) => timer.id !== id);
    },
  };
  const advance = (ms: number) => {
    const until = now + ms;
    for (;;) {
      const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      timers = timers.filter((t) => t !== due);
      now = due.at;
      due.task();
    }
    now = until;
  };
  return { host, advance, now: () => now };
}

describe("delivery receipts", () => {
  it("acknowledges a lone arrival at once, then spaces receipts, gathering what arrives meanwhile", () => {
    const time = manualTime();
    const receipts = new DeliveryReceipts(time.host, time.now);
    const sent: { at: number; ids: string[] }[] = [];
    const link = {
      sendTo: (_peer: string, text: string) => {
        const { messageIds } = JSON.parse(text) as { messageIds: string[] };
        sent.push({ at: time.now(), ids: messageIds });
        return true;
      },
    };
    receipts.add(link, "bob", "m1");
    receipts.add(link, "bob", "m2");
    time.advance(0);
    expect(sent).toEqual([{ at: 0, ids: ["m1", "m2"] }]);

    time.advance(5);
    receipts.add(link, "bob", "m3");
    time.advance(10);
    receipts.add(link, "bob", "m4");
    time.advance(RECEIPT_SPACING_MS);
    expect(sent.slice(1)).toEqual([{ at: RECEIPT_SPACING_MS, ids: ["m3", "m4"] }]);

    // Long after the last receipt, the next goes out at once again.
    time.advance(1000);
    receipts.add(link, "bob", "m5");
    time.advance(0);
    expect(sent[2]?.ids).toEqual(["m5"]);
  });

  it("sends a full receipt of 1000 ids without waiting", () => {
    const time = manualTime();
    const receipts = new DeliveryReceipts(time.host, time.now);
    const sizes: number[] = [];
    const link = {
      sendTo: (_peer: string, text: string) => {
        sizes.push((JSON.parse(text) as { messageIds: string[] }).messageIds.length);
        return true;
      },
    };
    for (let i = 0; i < 1001; i += 1) receipts.add(link, "bob", `m${String(i)}`);
    expect(sizes).toEqual([1000]);
    time.advance(RECEIPT_SPACING_MS);
    expect(sizes).toEqual([1000, 1]);
  });
});
