import { useCallback, useEffect, useRef, useState } from "react";

/** A flag that `raise` sets for `ms` milliseconds (the "Saved" confirmation); `clear` drops it. */
export function useTimedFlag(ms = 2000): { shown: boolean; raise: () => void; clear: () => void } {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(
    () => () => {
      clearTimeout(timer.current);
    },
    [],
  );
  const raise = useCallback(() => {
    clearTimeout(timer.current);
    setShown(true);
    timer.current = setTimeout(() => {
      setShown(false);
    }, ms);
  }, [ms]);
  const clear = useCallback(() => {
    clearTimeout(timer.current);
    setShown(false);
  }, []);
  return { shown, raise, clear };
}
