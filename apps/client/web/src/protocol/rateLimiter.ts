/** The per-peer rate-limit buckets of received messages and how much each lets through. */
export const RATE_LIMITS = {
  typing: { max: 20, windowMs: 1000 },
  "message-reaction": { max: 30, windowMs: 1000 },
  "message-read": { max: 60, windowMs: 1000 },
  "message-delivered": { max: 60, windowMs: 1000 },
  call: { max: 10, windowMs: 1000 },
  presence: { max: 10, windowMs: 1000 },
  "set-disappearing-timer": { max: 10, windowMs: 1000 },
  "link-proof": { max: 10, windowMs: 1000 },
} as const;

export type RateBucket = keyof typeof RATE_LIMITS;

/** Windows are swept only once the map passes this many entries. */
const PRUNE_ABOVE = 500;
/** A sweep removes windows that began longer ago than this. */
const STALE_AFTER_MS = 60_000;

interface Window {
  start: number;
  count: number;
}

/**
 * A fixed-window counter per (peer, bucket). `allow` answers whether one more message of the
 * bucket may pass from the peer at time `now`, and counts it when it does.
 */
export class RateLimiter {
  private readonly windows = new Map<string, Window>();

  allow(peerId: string, bucket: RateBucket, now: number): boolean {
    const { max, windowMs } = RATE_LIMITS[bucket];
    const key = `${peerId}:${bucket}`;
    const window = this.windows.get(key);
    if (!window || now - window.start >= windowMs) {
      this.windows.set(key, { start: now, count: 1 });
      if (this.windows.size > PRUNE_ABOVE) this.prune(now);
      return true;
    }
    if (window.count >= max) return false;
    window.count += 1;
    return true;
  }

  get size(): number {
    return this.windows.size;
  }

  private prune(now: number): void {
    for (const [key, window] of this.windows) {
      if (now - window.start > STALE_AFTER_MS) this.windows.delete(key);
    }
  }
}
