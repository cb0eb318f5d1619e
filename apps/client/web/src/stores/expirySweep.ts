export const EXPIRY_SWEEP_MS = 10_000;

/** The timer functions the sweep uses; the page's own by default. */
export interface SweepTimers {
  setInterval?: (task: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
}

/** The periodic pass that deletes expired messages: every 10 seconds while started. */
export class ExpirySweep {
  private timer: unknown = null;

  constructor(
    private readonly sweep: () => void,
    private readonly timers: SweepTimers = {},
  ) {}

  /** Starts the sweep unless it runs already. */
  start(): void {
    if (this.timer !== null) return;
    const every = this.timers.setInterval ?? ((task, ms) => setInterval(task, ms));
    this.timer = every(this.sweep, EXPIRY_SWEEP_MS);
  }

  stop(): void {
    if (this.timer === null) return;
    const stop =
      this.timers.clearInterval ??
      ((timer) => {
        clearInterval(timer as ReturnType<typeof setInterval>);
      });
    stop(this.timer);
    this.timer = null;
  }
}
