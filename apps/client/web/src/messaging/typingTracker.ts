/** A peer counts as typing for this long after its last "typing" true. */
export const TYPING_EXPIRY_MS = 3000;

export interface TimerHost {
  setTimeout(task: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
}

export const realTimers: TimerHost = {
  setTimeout: (task, ms) => setTimeout(task, ms),
  clearTimeout: (timer) => {
    clearTimeout(timer as ReturnType<typeof setTimeout>);
  },
};

/**
 * The peers currently typing, each with its expiry timer. Every change is reported with a fresh
 * copy of the set.
 */
export class TypingTracker {
  private readonly typing = new Set<string>();
  private readonly timers = new Map<string, unknown>();

  constructor(
    private readonly report: (typingPeerIds: ReadonlySet<string>) => void,
    private readonly timerHost: TimerHost = realTimers,
  ) {}

  /** A received "typing": true (re)starts the peer's 3000 ms expiry, false ends it at once. */
  handle(peerId: string, isTyping: boolean): void {
    this.clearTimer(peerId);
    if (isTyping) {
      this.typing.add(peerId);
      this.timers.set(
        peerId,
        this.timerHost.setTimeout(() => {
          this.timers.delete(peerId);
          this.typing.delete(peerId);
          this.report(new Set(this.typing));
        }, TYPING_EXPIRY_MS),
      );
    } else {
      this.typing.delete(peerId);
    }
    this.report(new Set(this.typing));
  }

  /** The peer's link closed: its timer goes, and it stops typing (reported only if it was). */
  linkClosed(peerId: string): void {
    this.clearTimer(peerId);
    if (this.typing.delete(peerId)) this.report(new Set(this.typing));
  }

  typingPeerIds(): ReadonlySet<string> {
    return new Set(this.typing);
  }

  /** Clears every timer (the session stops). */
  clearAll(): void {
    for (const peerId of [...this.timers.keys()]) this.clearTimer(peerId);
    this.typing.clear();
  }

  private clearTimer(peerId: string): void {
    const timer = this.timers.get(peerId);
    if (timer === undefined) return;
    this.timerHost.clearTimeout(timer);
    this.timers.delete(peerId);
  }
}
