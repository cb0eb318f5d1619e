import { describe, expect, it, vi } from "vitest";
import {
  METRICS_SAVE_INTERVAL_MS,
  MetricsCounters,
  parseStoredMetrics,
  startMetricsPersistence,
  type MetricsPersistenceHost,
} from "../../src/base/metrics";
import { FakeStorage } from "../fakeStorage";

describe("stored metrics", () => {
  it.each<[string, string | null, [string, number][]]>([
    ["absent", null, []],
    ["not JSON", "{oops", []],
    ["not an array", '{"a":1}', []],
    [
      "pairs",
      '[["messages.sent",3],["connections.opened",1]]',
      [
        ["messages.sent", 3],
        ["connections.opened", 1],
      ],
    ],
    [
      "pairs with bad entries among them",
      '[["ok",2],[5,1],["text","7"],"loose",["short"],null,["zero",0]]',
      [
        ["ok", 2],
        ["zero", 0],
      ],
    ],
  ])("%s", (_, text, expected) => {
    expect([...parseStoredMetrics(text).entries()]).toEqual(expected);
  });
});

describe("metrics counters", () => {
  it("start at 0, add the amount (default 1) and notify", () => {
    const counters = new MetricsCounters();
    const listener = vi.fn();
    counters.changes.subscribe(listener);
    counters.increment("messages.sent");
    counters.increment("messages.sent", 4);
    expect(counters.get("messages.sent")).toBe(5);
    expect(counters.get("messages.received")).toBe(0);
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it("survive a save and a load in the stored pair form", () => {
    const storage = new FakeStorage();
    const first = new MetricsCounters();
    first.increment("crypto.key_exchanges", 2);
    first.increment("webrtc.rejected");
    first.save(storage);
    expect(JSON.parse(storage.items.get("hushlane:metrics") ?? "")).toEqual([
      ["crypto.key_exchanges", 2],
      ["webrtc.rejected", 1],
    ]);
    const second = new MetricsCounters();
    second.load(storage);
    second.increment("webrtc.rejected");
    expect(second.entries()).toEqual([
      ["crypto.key_exchanges", 2],
      ["webrtc.rejected", 2],
    ]);
  });

  it("ignore a failing storage on save and load", () => {
    const storage = new FakeStorage({ "hushlane:metrics": '[["a",1]]' });
    storage.failing = true;
    const counters = new MetricsCounters();
    counters.load(storage);
    counters.increment("a");
    expect(() => {
      counters.save(storage);
    }).not.toThrow();
    expect(counters.get("a")).toBe(1);
  });
});

describe("metrics persistence", () => {
  function fakeHost() {
    const listeners = new Set<() => void>();
    let interval: { handler: () => void; ms: number } | undefined;
    const clearInterval = vi.fn();
    const host: MetricsPersistenceHost = {
      addEventListener: (_type, listener) => listeners.add(listener),
      removeEventListener: (_type, listener) => listeners.delete(listener),
      setInterval: (handler, ms) => {
        interval = { handler, ms };
        return 7;
      },
      clearInterval,
    };
    return {
      host,
      clearInterval,
      tick: () => interval?.handler(),
      intervalMs: () => interval?.ms,
      unload: () => {
        for (const listener of listeners) listener();
      },
    };
  }

  it("loads at start and saves on the 300000 ms timer and when the page unloads", () => {
    const storage = new FakeStorage({ "hushlane:metrics": '[["messages.sent",10]]' });
    const counters = new MetricsCounters();
    const page = fakeHost();
    const stop = startMetricsPersistence(page.host, counters, storage);
    expect(counters.get("messages.sent")).toBe(10);
    expect(page.intervalMs()).toBe(METRICS_SAVE_INTERVAL_MS);

    counters.increment("messages.sent");
    page.tick();
    expect(storage.items.get("hushlane:metrics")).toBe('[["messages.sent",11]]');

    counters.increment("messages.received");
    page.unload();
    expect(storage.items.get("hushlane:metrics")).toBe(
      '[["messages.sent",11],["messages.received",1]]',
    );

    stop();
    expect(page.clearInterval).toHaveBeenCalledWith(7);
    counters.increment("messages.received");
    page.unload();
    expect(storage.items.get("hushlane:metrics")).toContain('["messages.received",1]');
  });
});
