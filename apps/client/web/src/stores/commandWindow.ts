import type { CommandArgs, Invoke } from "../native/bridgeMessages";

/**
 * Most store commands in flight at once. The native core refuses requests beyond its queue of
 * 1024, and a burst of arrivals (a history sync, a flush) starts several commands per message;
 * holding the stores below that bound leaves room for everyone else's calls.
 */
export const STORE_COMMANDS_IN_FLIGHT = 256;

/**
 * Wraps the call wrapper so that at most `limit` calls run at once; the others start in call
 * order as earlier ones finish. Results and failures pass through unchanged.
 */
export function limitInFlight(invoke: Invoke, limit = STORE_COMMANDS_IN_FLIGHT): Invoke {
  let running = 0;
  const waiting: (() => void)[] = [];
  const release = (): void => {
    running -= 1;
    const next = waiting.shift();
    if (next) next();
  };
  return async <T>(name: string, args?: CommandArgs): Promise<T> => {
    if (running >= limit) {
      await new Promise<void>((resolve) => waiting.push(resolve));
    }
    running += 1;
    try {
      return await invoke<T>(name, args);
    } finally {
      release();
    }
  };
}
