import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RetryScheduler } from "../../src/peers/RetryScheduler";
import { captureLog } from "../protocol/logLines";

const PEER = "fedcba9876543210".repeat(4);

describe("RetryScheduler", () => {
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    vi.useFakeTimers();
    log = captureLog();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each<[string, number, number[]]>([
    ["without jitter", 0.5, [1000, 2000, 4000, 8000, 16_000, 30_000, 30_000]],
    ["at the low edge", 0, [750, 1500, 3000, 6000, 12_000, 22_500, 22_500]],
    ["near the high edge", 0.9999999, [1250, 2500, 5000, 10_000, 20_000, 37_500, 37_500]],
  ])("delays attempts 1, 2, 4, 8, 16 s, then 30 s, ±25 % (%s)", (_label, r, delays) => {
    const scheduler = new RetryScheduler({}, () => r);
    expect(delays.map((_, attempt) => scheduler.getDelay(attempt))).toEqual(delays);
  });

  it("fires the callback after the delay and counts the peer as retrying until reset", async () => {
    const scheduler = new RetryScheduler({}, () => 0.5);
    const callback = vi.fn();
    scheduler.scheduleRetry(PEER, callback);
    expect(log.texts("info")).toEqual([`[webrtc] scheduling retry #1 for fedcba98... in 1000ms`]);
    expect(scheduler.hasPending(PEER)).toBe(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(callback).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(scheduler.hasPending(PEER)).toBe(false);
    expect(scheduler.isRetrying(PEER)).toBe(true);
    expect(scheduler.getRetryingPeerIds()).toEqual(new Set([PEER]));

    scheduler.scheduleRetry(PEER, callback);
    expect(log.texts("info").at(-1)).toBe(`[webrtc] scheduling retry #2 for fedcba98... in 2000ms`);
    scheduler.reset(PEER);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(scheduler.isRetrying(PEER)).toBe(false);
    expect(scheduler.getAttemptCount(PEER)).toBe(0);
  });

  it("replaces a pending retry instead of adding one", async () => {
    const scheduler = new RetryScheduler({}, () => 0.5);
    const callback = vi.fn();
    scheduler.scheduleRetry(PEER, callback);
    scheduler.scheduleRetry(PEER, callback);
    await vi.advanceTimersByTimeAsync(5000);
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it("reports exhaustion when built with a limit", () => {
    const scheduler = new RetryScheduler({ maxRetries: 1 }, () => 0.5);
    expect(scheduler.scheduleRetry(PEER, vi.fn())).toBe(true);
    expect(scheduler.scheduleRetry(PEER, vi.fn())).toBe(false);
    expect(scheduler.isRetrying(PEER)).toBe(false);
    expect(log.texts("warn")).toEqual([
      "[webrtc] retry exhausted for fedcba98... (1 attempts)",
      "[webrtc] retry exhausted for fedcba98...",
    ]);
  });

  it("logs a failing callback", async () => {
    const scheduler = new RetryScheduler({}, () => 0.5);
    scheduler.scheduleRetry(PEER, () => Promise.reject(new Error("offer failed")));
    await vi.advanceTimersByTimeAsync(1000);
    expect(log.texts("error")).toEqual([
      "[webrtc] retry callback failed for fedcba98...: offer failed",
    ]);
  });

  it("cancelAll forgets every peer", async () => {
    const scheduler = new RetryScheduler({}, () => 0.5);
    const callback = vi.fn();
    scheduler.scheduleRetry("a", callback);
    scheduler.scheduleRetry("b", callback);
    scheduler.cancelAll();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(callback).not.toHaveBeenCalled();
    expect(scheduler.getRetryingPeerIds().size).toBe(0);
  });
});
