import { MAX_ID_LIST } from "../protocol/limits";
import { realTimers, type TimerHost } from "./typingTracker";
import { wire } from "../protocol/wire";

/**
 * The least time between two delivery receipts to one peer: at most 40 a second, below the 60
 * that receivers take from a peer (the rest they drop).
 */
export const RECEIPT_SPACING_MS = 25;

/** Where receipts go: the peer's link, when it is open. */
export interface ReceiptLink {
  sendTo(peerId: string, text: string): boolean;
}

/**
 * Delivery receipts for arriving messages, as one "message-delivered" of at most 1000 ids per
 * peer at a time: a receipt goes out in the next turn when none went to that peer in the last
 * 25 ms, else when those 25 ms are over, with every arrival gathered meanwhile. A lone message is
 * acknowledged at once; a burst (a queue flushed on open) in a few receipts, never in more than
 * the receiver takes.
 */
export class DeliveryReceipts {
  private readonly pending = new Map<string, { ids: string[]; timer: unknown }>();
  private readonly lastSent = new Map<string, number>();

  constructor(
    private readonly timers: TimerHost = realTimers,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** Acknowledges one arrived message to its sender. */
  add(link: ReceiptLink, peerId: string, messageId: string): void {
    let batch = this.pending.get(peerId);
    if (!batch) {
      const last = this.lastSent.get(peerId);
      const wait = last === undefined ? 0 : Math.max(0, last + RECEIPT_SPACING_MS - this.now());
      batch = {
        ids: [],
        timer: this.timers.setTimeout(() => {
          this.flush(link, peerId);
        }, wait),
      };
      this.pending.set(peerId, batch);
    }
    batch.ids.push(messageId);
    if (batch.ids.length >= MAX_ID_LIST) this.flush(link, peerId);
  }

  /** Sends what was gathered for the peer (nothing when its link has closed meanwhile). */
  flush(link: ReceiptLink, peerId: string): void {
    const batch = this.pending.get(peerId);
    if (!batch) return;
    this.timers.clearTimeout(batch.timer);
    this.pending.delete(peerId);
    this.lastSent.set(peerId, this.now());
    link.sendTo(peerId, wire({ type: "message-delivered", messageIds: batch.ids }));
  }

  /** Forgets every gathered receipt (the session stops). */
  clear(): void {
    for (const batch of this.pending.values()) this.timers.clearTimeout(batch.timer);
    this.pending.clear();
    this.lastSent.clear();
  }
}
