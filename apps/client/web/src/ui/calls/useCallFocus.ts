import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { focusIsLost, tabbableIn } from "../common/focusScope";

/**
 * Keyboard focus around the call views inside `root`, whose shown views `view` names. A call
 * view never takes the focus from where the user is (a key meant for the composer must not
 * answer a call); but when the control the user pressed has just vanished ("Accept", "Audio
 * call", "End call") and the focus is lost, it goes to the first button of the views now shown,
 * or, with no call view left, back to the control that had it before the call views did.
 */
export function useCallFocus(root: RefObject<HTMLElement | null>, view: string): void {
  const before = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const remember = (event: FocusEvent) => {
      const target = event.target;
      if (target instanceof HTMLElement && !root.current?.contains(target)) {
        before.current = target;
      }
    };
    document.addEventListener("focusin", remember);
    return () => {
      document.removeEventListener("focusin", remember);
    };
  }, [root]);
  useLayoutEffect(() => {
    if (!focusIsLost()) return;
    const first = root.current ? tabbableIn(root.current)[0] : undefined;
    if (first) first.focus();
    else if (before.current?.isConnected) before.current.focus();
  }, [root, view]);
}
