import { useEffect, useState } from "react";

/** What the Tab key can reach: enabled form controls, links and positive tab stops. */
const TABBABLE = [
  "a[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(", ");

/** The elements inside `root` the Tab key visits, in document order (hidden subtrees left out). */
export function tabbableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (element) => element.tabIndex >= 0 && element.closest("[hidden], [inert]") === null,
  );
}

/**
 * Keeps Tab and Shift+Tab inside `root`: from its last stop Tab wraps to the first, from its
 * first stop (or the root itself) Shift+Tab wraps to the last, and focus that has left the root
 * is brought back. Other keys are left alone. Answers whether it moved the focus.
 */
export function keepTabInside(root: HTMLElement, event: KeyboardEvent): boolean {
  if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return false;
  const stops = tabbableIn(root);
  const active = document.activeElement;
  const first = stops[0];
  const last = stops[stops.length - 1];
  let target: HTMLElement | undefined;
  if (!first || !last) target = root;
  else if (!(active instanceof HTMLElement) || !root.contains(active)) {
    target = event.shiftKey ? last : first;
  } else if (event.shiftKey && (active === first || active === root)) target = last;
  else if (!event.shiftKey && active === last) target = first;
  if (!target) return false;
  event.preventDefault();
  target.focus();
  return true;
}

/** Whether the focus is nowhere useful: on the page body, or on an element no longer shown. */
export function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
}

/** The control each open dialog panel was opened from, so a dialog that replaces it inherits it. */
const openerOfPanel = new WeakMap<Element, HTMLElement>();

/**
 * The control that had the focus when the component first rendered. When that control sits in a
 * dialog panel, the panel's own opener is answered instead (one dialog replacing another).
 */
function currentOpener(): HTMLElement | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return null;
  const panel = active.closest('[role="dialog"]');
  return (panel && openerOfPanel.get(panel)) ?? active;
}

/**
 * Remembers the control that had the focus when the calling component appeared and gives the
 * focus back to it when the component goes away, if the focus was then lost (it was inside the
 * removed part) and the control is still shown. Answers the opener; `panel` registers it for a
 * dialog panel.
 */
export function useFocusReturn(panel?: { current: HTMLElement | null }): HTMLElement | null {
  const [opener] = useState(currentOpener);
  useEffect(() => {
    const element = panel?.current;
    if (element && opener) openerOfPanel.set(element, opener);
    return () => {
      if (element) openerOfPanel.delete(element);
      // The removal of the component's elements lands after this cleanup in some orders; look
      // once the current task is done.
      queueMicrotask(() => {
        if (opener?.isConnected && focusIsLost()) opener.focus();
      });
    };
  }, [opener, panel]);
  return opener;
}
