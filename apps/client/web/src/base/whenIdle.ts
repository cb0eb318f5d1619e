interface IdleHost {
  requestIdleCallback?: (task: () => void, options?: { timeout: number }) => unknown;
}

/**
 * Runs the task at the next idle moment of the page, or after a zero-delay timer without one; with
 * `timeoutMs`, at the latest after that long (a page that draws no frames may report none).
 */
export function whenIdle(task: () => void, timeoutMs?: number): void {
  const host = globalThis as IdleHost;
  if (typeof host.requestIdleCallback !== "function") setTimeout(task, 0);
  else if (timeoutMs === undefined) host.requestIdleCallback(task);
  else host.requestIdleCallback(task, { timeout: timeoutMs });
}
