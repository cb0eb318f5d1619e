import { describe, expect, it } from "vitest";
import { RateLimiter } from "../../src/protocol/rateLimiter";
import { ReplayFilter } from "../../src/protocol/replayFilter";

describe("rate limiter upkeep", () => {
  it("sweeps windows older than a minute once more than 500 are held", () => {
    const limiter = new RateLimiter();
    for (let i = 0; i < 501; i += 1) limiter.allow(`peer${i}`, "typing", 0);
    expect(limiter.size).toBe(501);
    limiter.allow("late", "typing", 60_000);
    expect(limiter.size).toBe(502);
    limiter.allow("later", "typing", 60_001);
    expect(limiter.size).toBe(2);
  });
});

describe("replay filter upkeep", () => {
  it("sweeps keys older than five minutes once more than 10000 are held", () => {
    const filter = new ReplayFilter();
    for (let i = 0; i < 10_000; i += 1) filter.isDuplicate(`k${i}`, 0);
    filter.isDuplicate("recent", 1);
    expect(filter.size).toBe(10_001);
    filter.isDuplicate("new", 300_000);
    expect(filter.size).toBe(2);
    expect(filter.isDuplicate("k0", 300_000)).toBe(false);
    expect(filter.isDuplicate("recent", 300_000)).toBe(true);
  });
});
