import { log, peerForLog } from "../base/logger";

export interface RetryOptions {
  initialDelayMs: number;
  maxDelayMs: number;
  maxRetries: number;
}

export const DEFAULT_RETRY_OPTIONS: RetryOptions = {
  initialDelayMs: 1000,
  maxDelayMs: 30_000,
  maxRetries: Number.POSITIVE_INFINITY,
};

interface RetryEntry {
  attempt: number;
  timer: ReturnType<typeof setTimeout> | null;
}

/**
 * Per-peer retries with exponential backoff and ±25 % jitter. A peer counts as retrying from its
 * first scheduled retry until `reset` or `cancel`, also after the timer has fired.
 */
export class RetryScheduler {
  private readonly entries = new Map<string, RetryEntry>();
  private readonly options: RetryOptions;

  constructor(
    options: Partial<RetryOptions> = {},
    private readonly random: () => number = Math.random,
  ) {
    this.options = { ...DEFAULT_RETRY_OPTIONS, ...options };
  }

  /** The delay of attempt `attempt` (from 0), jitter included, in whole milliseconds. */
  getDelay(attempt: number): number {
    const base = Math.min(this.options.initialDelayMs * 2 ** attempt, this.options.maxDelayMs);
    const jitter = base * 0.25 * (2 * this.random() - 1);
    return Math.max(0, Math.round(base + jitter));
  }

  /**
   * Schedules the peer's next retry, replacing a pending one. Answers false (and forgets the
   * peer) when the retries are used up.
   */
  scheduleRetry(peerId: string, callback: () => void | Promise<void>): boolean {
    const entry = this.entries.get(peerId) ?? { attempt: 0, timer: null };
    if (entry.attempt >= this.options.maxRetries) {
      log.webrtc.warn(
        `retry exhausted for ${peerForLog(peerId)} (${this.options.maxRetries} attempts)`,
      );
      this.cancel(peerId);
      log.webrtc.warn(`retry exhausted for ${peerForLog(peerId)}`);
      return false;
    }
    if (entry.timer !== null) clearTimeout(entry.timer);
    const delay = this.getDelay(entry.attempt);
    log.webrtc.info(
      `scheduling retry #${entry.attempt + 1} for ${peerForLog(peerId)} in ${delay}ms`,
    );
    entry.timer = setTimeout(() => {
      entry.timer = null;
      void (async () => {
        try {
          await callback();
        } catch (error) {
          log.webrtc.error(`retry callback failed for ${peerForLog(peerId)}:`, error);
        }
      })();
    }, delay);
    entry.attempt += 1;
    this.entries.set(peerId, entry);
    return true;
  }

  reset(peerId: string): void {
    this.cancel(peerId);
  }

  cancel(peerId: string): void {
    const entry = this.entries.get(peerId);
    if (entry?.timer != null) clearTimeout(entry.timer);
    this.entries.delete(peerId);
  }

  cancelAll(): void {
    for (const peerId of [...this.entries.keys()]) this.cancel(peerId);
  }

  hasPending(peerId: string): boolean {
    return (this.entries.get(peerId)?.timer ?? null) !== null;
  }

  isRetrying(peerId: string): boolean {
    return this.entries.has(peerId);
  }

  getAttemptCount(peerId: string): number {
    return this.entries.get(peerId)?.attempt ?? 0;
  }

  getRetryingPeerIds(): Set<string> {
    return new Set(this.entries.keys());
  }
}
