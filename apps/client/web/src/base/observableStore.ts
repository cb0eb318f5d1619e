/** Runs a task later, once: when a coalescing notifier calls its listeners. */
export type FrameScheduler = (task: () => void) => void;

/** The next animation frame where the page has them (none while it is hidden), else a zero-delay timer. */
export const nextFrame: FrameScheduler = (task) => {
  if (typeof requestAnimationFrame === "function") {
    requestAnimationFrame(() => {
      task();
    });
  } else {
    setTimeout(task, 0);
  }
};

/**
 * The change notifier every client store owns: listeners subscribe, the store notifies after each
 * change (which bumps the version), and views redraw when the version they last read has moved.
 *
 * Made with a scheduler, it coalesces: the version still moves at once, but the listeners are
 * called when the scheduled task runs (for views, the next frame), once for every change made
 * until then, and see the state as it is at that moment. A listener subscribed meanwhile is
 * called too. `flush` calls them at once when a notification is waiting.
 */
export class ChangeNotifier {
  private readonly listeners = new Set<() => void>();
  private current = 0;
  private waiting = false;

  constructor(private readonly schedule?: FrameScheduler) {}

  /** Adds a listener; the returned action removes it again. */
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Increments the version and calls every listener subscribed at this moment (or at the flush). */
  notify(): void {
    this.current += 1;
    if (!this.schedule) {
      this.callListeners();
      return;
    }
    if (this.waiting) return;
    this.waiting = true;
    this.schedule(() => {
      this.flush();
    });
  }

  /** Calls the listeners now if a coalesced notification is waiting; else does nothing. */
  flush(): void {
    if (!this.waiting) return;
    this.waiting = false;
    this.callListeners();
  }

  readonly version = (): number => this.current;

  private callListeners(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
