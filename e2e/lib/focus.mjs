// Where the keyboard focus is on the page, and moving it with Tab, for the accessibility tests.
import { waitUntil } from "./processes.mjs";

/** A short description of the focused element: its role-giving tag, label and text. */
export function focused(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return "nothing";
    const label =
      active.getAttribute("aria-label") ??
      active.labels?.[0]?.textContent.trim() ??
      active.textContent.trim();
    return `${active.getAttribute("role") ?? active.tagName.toLowerCase()} "${label}"`;
  });
}

/** Waits until the focused element is the expected one (a screen change settles after a frame). */
export async function expectFocus(page, expected, step) {
  await waitUntil(
    () => focused(page),
    (shown) => shown === expected,
    { what: `focus after "${step}" on ${expected}`, timeoutMs: 20_000 },
  ).catch(async (error) => {
    throw new Error(`${error.message}; focused: ${await focused(page)}`);
  });
}

/**
 * Presses Tab (or Shift+Tab with `backwards`) until the focused element's description is
 * `expected` (a text, or a pattern it matches); fails when it is not reached within `presses`.
 */
export async function tabTo(page, expected, { backwards = false, presses = 60 } = {}) {
  const seen = [];
  for (let press = 1; press <= presses; press += 1) {
    await page.keyboard.press(backwards ? "Shift+Tab" : "Tab");
    const shown = await focused(page);
    if (expected instanceof RegExp ? expected.test(shown) : shown === expected) return;
    seen.push(shown);
  }
  throw new Error(`${expected} not reached by ${backwards ? "Shift+" : ""}Tab: ${seen.join(", ")}`);
}
