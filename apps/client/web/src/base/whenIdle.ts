interface IdleHost {
  requestIdleCallback?: (task: () => void) => unknown;
}

/** Runs the task at the next idle moment of the page, or after a zero-delay timer without one. */
export function whenIdle(task: () => void): void {
  const host = globalThis as IdleHost;
  if (typeof host.requestIdleCallback === "function") host.requestIdleCallback(task);
  else setTimeout(task, 0);
}
