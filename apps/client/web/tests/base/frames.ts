import type { FrameScheduler } from "../../src/base/observableStore";

/**
 * For tests that watch every change as it is made (a core killed the moment a message is held, a
 * page shown as it comes): the views' frame comes at once, so each change notifies by itself.
 */
export const everyChange: FrameScheduler = (task) => {
  task();
};

/** Frames the test runs by hand: `next()` runs what waits for the next frame. */
export class ManualFrames {
  private waiting: (() => void)[] = [];

  readonly schedule: FrameScheduler = (task) => {
    this.waiting.push(task);
  };

  get pending(): number {
    return this.waiting.length;
  }

  next(): void {
    for (const task of this.waiting.splice(0)) task();
  }
}
