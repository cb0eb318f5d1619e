import { MAX_ID_LIST } from "../protocol/limits";
import { realTimers, type TimerHost } from "./typingTracker";
import { wire } from "../protocol/wire";

/** How long a delivery receipt waits for more arrivals from the same peer. */
export const RECEIPT_GATHER_MS = 50;

/** Where receipts go: the peer's link, when it is open. */
export interface ReceiptLink {
  sendTo(peerId: string, text: string): boolean;
}

/**
 * Delivery receipts for arriving messages, gathered per peer for 50 ms and sent as one
 * "message-delivered" of at most 1000 ids. Receivers take at most 60 receipts per second from a
 * peer and drop the rest, so one receipt per message would leave a burst of arrivals (a queue
 * flushed on open) shown as merely sent.
 */
export class DeliveryReceipts {
  private readonly pending = new Map<string, { ids: string[]; timer: unknown }>();

  constructor(private readonly timers: TimerHost = realTimers) {}

  /** Acknowledges one arrived message to its sender. */
  add(link: ReceiptLink, peerId: string, messageId: string): void {
    let batch = this.pending.get(peerId);
    if (!batch) {
      batch = {
        ids: [],
        timer: this.timers.setTimeout(() => {
          this.flush(link, peerId);
        }, RECEIPT_GATHER_MS),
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
    link.sendTo(peerId, wire({ type: "message-delivered", messageIds: batch.ids }));
  }

  /** Forgets every gathered receipt (the session stops). */
  clear(): void {
    for (const batch of this.pending.values()) this.timers.clearTimeout(batch.timer);
    this.pending.clear();
  }
}
