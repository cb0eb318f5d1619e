import { ChangeNotifier } from "../base/observableStore";

/**
 * Messages received per conversation (a peer ID, or a group ID) since it was last viewed. The map
 * is replaced by a fresh copy on every change, so views can compare it by identity. Not persisted.
 */
export class UnreadCounters {
  readonly changes = new ChangeNotifier();
  private counts: ReadonlyMap<string, number> = new Map();

  snapshot(): ReadonlyMap<string, number> {
    return this.counts;
  }

  get(key: string): number {
    return this.counts.get(key) ?? 0;
  }

  increment(key: string): void {
    this.counts = new Map(this.counts).set(key, this.get(key) + 1);
    this.changes.notify();
  }

  /** Forgets the count of a viewed conversation; nothing happens when it has none. */
  clear(key: string): void {
    if (!this.counts.has(key)) return;
    const next = new Map(this.counts);
    next.delete(key);
    this.counts = next;
    this.changes.notify();
  }
}
