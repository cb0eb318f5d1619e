import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { NetworkSession } from "../../peers/NetworkSession";
import type { NetworkSnapshot, NetworkState } from "../../peers/networkState";

/**
 * Something built around one network session (the session itself, or the session with its
 * messaging): made and its session started when the screen mounts, stopped when it unmounts. A
 * remount (as React's strict mode does) gets a fresh one, since a stopped session never starts
 * again. Null until the first one exists.
 */
export function useStartedSession<T>(
  create: () => T,
  sessionOf: (made: T) => NetworkSession,
): T | null {
  const factory = useRef(create);
  const pick = useRef(sessionOf);
  const [running, setRunning] = useState<T | null>(null);
  useEffect(() => {
    const made = factory.current();
    const session = pick.current(made);
    setRunning(made);
    void session.start();
    return () => {
      session.stop();
    };
  }, []);
  return running;
}

/** The network session of a mounted screen, as `useStartedSession` keeps it. */
export function useNetworkSession(
  create: () => NetworkSession = () => new NetworkSession(),
): NetworkSession | null {
  return useStartedSession(create, (session) => session);
}

/** The current snapshot inside a React view; the view redraws on every change. */
export function useNetworkSnapshot(state: NetworkState): NetworkSnapshot {
  return useSyncExternalStore(state.changes.subscribe, state.snapshot);
}
