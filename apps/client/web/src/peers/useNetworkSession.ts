import { useEffect, useRef, useState } from "react";
import { NetworkSession } from "./NetworkSession";

/**
 * The network session of a mounted screen: made and started when the screen mounts, stopped when
 * it unmounts. A remount (as React's strict mode does) gets a fresh session, since a stopped one
 * never starts again. Null until the first session exists.
 */
export function useNetworkSession(
  create: () => NetworkSession = () => new NetworkSession(),
): NetworkSession | null {
  const factory = useRef(create);
  const [session, setSession] = useState<NetworkSession | null>(null);
  useEffect(() => {
    const running = factory.current();
    setSession(running);
    void running.start();
    return () => {
      running.stop();
    };
  }, []);
  return session;
}
