import { InsertionOrderedSet } from "./insertionOrderedSet";
import { DeliveryStatus, type HeldMessage } from "./chatMessageRecord";

/** Sent ids kept; the oldest-inserted go first. */
export const SENT_SET_BOUND = 10_000;

export type DisplayStatus = "queued" | "sent" | "delivered" | "read" | "failed";

/**
 * The delivery state of own messages as four id sets: sent (bounded), delivered, read and
 * failed. Each mark also sets the weaker states it implies.
 */
export class DeliveryState {
  readonly sent = new InsertionOrderedSet(SENT_SET_BOUND);
  readonly delivered = new Set<string>();
  readonly read = new Set<string>();
  readonly failed = new Set<string>();

  /** Takes a stored status: 1 or more is sent, 2 or more delivered, 3 read. */
  adoptStored(id: string, status: number | undefined): void {
    const value = status ?? DeliveryStatus.queued;
    if (value >= DeliveryStatus.sent) this.sent.add(id);
    if (value >= DeliveryStatus.delivered) this.delivered.add(id);
    if (value >= DeliveryStatus.read) this.read.add(id);
  }

  /** Ids newly delivered by a receipt (each also counts as sent). */
  markDelivered(ids: readonly string[]): string[] {
    const fresh: string[] = [];
    for (const id of ids) {
      if (this.delivered.has(id)) continue;
      this.delivered.add(id);
      this.sent.add(id);
      fresh.push(id);
    }
    return fresh;
  }

  /** Ids newly read by a receipt (each also counts as delivered). */
  markRead(ids: readonly string[]): string[] {
    const fresh: string[] = [];
    for (const id of ids) {
      if (this.read.has(id)) continue;
      this.read.add(id);
      this.delivered.add(id);
      fresh.push(id);
    }
    return fresh;
  }

  /**
   * Whether an own message still waits to go out. A message with any later state is not waiting,
   * even when its id has left the bounded sent set.
   */
  isWaiting(id: string): boolean {
    return !(
      this.sent.has(id) ||
      this.failed.has(id) ||
      this.delivered.has(id) ||
      this.read.has(id)
    );
  }

  /**
   * The status the views show for a message: none for other people's messages and for a message
   * to oneself that was never marked sent; else the strongest of failed, read, delivered, sent,
   * queued.
   */
  statusOf(message: HeldMessage, localPeerId: string): DisplayStatus | undefined {
    if (message.senderPeerId !== localPeerId) return undefined;
    const { id } = message;
    if (message.recipientPeerId === localPeerId && !this.sent.has(id)) return undefined;
    if (this.failed.has(id)) return "failed";
    if (this.read.has(id)) return "read";
    if (this.delivered.has(id)) return "delivered";
    if (this.sent.has(id)) return "sent";
    return "queued";
  }

  /** The database value of the id's state: 3 read, 2 delivered, 1 sent, else 0. */
  storedStatusOf(id: string): DeliveryStatus {
    if (this.read.has(id)) return DeliveryStatus.read;
    if (this.delivered.has(id)) return DeliveryStatus.delivered;
    if (this.sent.has(id)) return DeliveryStatus.sent;
    return DeliveryStatus.queued;
  }

  forget(id: string): void {
    this.sent.delete(id);
    this.delivered.delete(id);
    this.read.delete(id);
    this.failed.delete(id);
  }

  clear(): void {
    this.sent.clear();
    this.delivered.clear();
    this.read.clear();
    this.failed.clear();
  }
}
