/**
 * The change notifier every client store owns: listeners subscribe, the store notifies after each
 * change (which bumps the version), and views redraw when the version they last read has moved.
 */
export class ChangeNotifier {
  private readonly listeners = new Set<() => void>();
  private current = 0;

  /** Adds a listener; the returned action removes it again. */
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Increments the version and calls every listener subscribed at this moment. */
  notify(): void {
    this.current += 1;
    for (const listener of [...this.listeners]) listener();
  }

  readonly version = (): number => this.current;
}
