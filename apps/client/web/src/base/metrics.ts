import { browserStorage, readLocal, writeLocal, type KeyValueStorage } from "./localSettings";
import { ChangeNotifier } from "./observableStore";

export const METRICS_KEY = "hushlane:metrics";
export const METRICS_SAVE_INTERVAL_MS = 300_000;

/**
 * Reads the stored form of the counters: a JSON array of [name, count] pairs. Only pairs with a
 * text name and a number count are taken; anything unreadable yields no counters.
 */
export function parseStoredMetrics(text: string | null): Map<string, number> {
  const counts = new Map<string, number>();
  if (text === null) return counts;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return counts;
  }
  if (!Array.isArray(parsed)) return counts;
  for (const entry of parsed as unknown[]) {
    if (!Array.isArray(entry)) continue;
    const [name, count] = entry as unknown[];
    if (typeof name === "string" && typeof count === "number") counts.set(name, count);
  }
  return counts;
}

/** Named counters of the client layer; absent counters read as 0. */
export class MetricsCounters {
  private counts = new Map<string, number>();
  readonly changes = new ChangeNotifier();

  /** Adds amount (default 1) to the counter and notifies listeners. */
  increment(name: string, amount = 1): void {
    this.counts.set(name, this.get(name) + amount);
    this.changes.notify();
  }

  get(name: string): number {
    return this.counts.get(name) ?? 0;
  }

  entries(): [string, number][] {
    return [...this.counts.entries()];
  }

  /** Replaces the counters by the stored ones (unreadable data is ignored). */
  load(storage?: KeyValueStorage): void {
    this.counts = parseStoredMetrics(readLocal(METRICS_KEY, storage));
    this.changes.notify();
  }

  /** Writes the counters back in their stored form; a storage failure is ignored. */
  save(storage?: KeyValueStorage): void {
    writeLocal(METRICS_KEY, JSON.stringify(this.entries()), storage);
  }
}

export const metrics = new MetricsCounters();

export function incrementMetric(name: string, amount = 1): void {
  metrics.increment(name, amount);
}

export interface MetricsPersistenceHost {
  addEventListener(type: "pagehide", listener: () => void): void;
  removeEventListener(type: "pagehide", listener: () => void): void;
  setInterval(handler: () => void, ms: number): number;
  clearInterval(id: number): void;
}

/**
 * Loads the stored counters, then saves them every 300000 ms and when the page unloads.
 * Returns the action that stops the periodic and unload saves.
 */
export function startMetricsPersistence(
  host: MetricsPersistenceHost,
  counters: MetricsCounters = metrics,
  storage: KeyValueStorage | undefined = browserStorage(),
): () => void {
  counters.load(storage);
  const save = (): void => {
    counters.save(storage);
  };
  const timer = host.setInterval(save, METRICS_SAVE_INTERVAL_MS);
  host.addEventListener("pagehide", save);
  return () => {
    host.clearInterval(timer);
    host.removeEventListener("pagehide", save);
  };
}
