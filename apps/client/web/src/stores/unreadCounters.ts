import { ChangeNotifier, type FrameScheduler } from "../base/observableStore";

/**
 * Messages received per conversation (a peer ID, or a group ID) since it was last viewed. A
 * snapshot is a map of its own that stays the same object until the next change, so views can
 * compare it by identity. Not persisted.
 */
export class UnreadCounters {
  readonly changes: ChangeNotifier;
  private readonly counts = new Map<string, number>();
  /** The copy handed out since the last change; a new one is made on the next read after one. */
  private copy: ReadonlyMap<string, number> | null = null;

  /** `frames` coalesces the notifications (see `ChangeNotifier`); without it each change notifies. */
  constructor(frames?: FrameScheduler) {
    this.changes = new ChangeNotifier(frames);
  }

  /** The counts as a map of their own, the same object until the next change. */
  snapshot(): ReadonlyMap<string, number> {
    this.copy ??= new Map(this.counts);
    return this.copy;
  }

  get(key: string): number {
    return this.counts.get(key) ?? 0;
  }

  increment(key: string): void {
    this.counts.set(key, this.get(key) + 1);
    this.changed();
  }

  /** Forgets the count of a viewed conversation; nothing happens when it has none. */
  clear(key: string): void {
    if (!this.counts.delete(key)) return;
    this.changed();
  }

  private changed(): void {
    this.copy = null;
    this.changes.notify();
  }
}
