// Accessibility checks shared by the end-to-end tests: axe-core on the page in both themes, and
// where the keyboard focus is.
import AxeBuilder from "@axe-core/playwright";
import { waitUntil } from "./processes.mjs";

/**
 * Rules whose findings are accepted, with the reason. Everything else at any impact fails the
 * test, so a new finding is either mended or added here with its reason.
 */
const ACCEPTED_RULES = {
  // The page is an application window whose viewport the user cannot zoom (fixed by the product
  // design); the desktop window zooms instead (Ctrl + plus/minus, Ctrl+0).
  "meta-viewport": "the window's viewport is fixed; the desktop shell zooms the whole page",
};

/**
 * Runs axe-core on the page as it is now (only inside the elements `scope` selects, when given)
 * and answers its violations, accepted rules left out.
 */
export async function violations(page, scope) {
  let builder = new AxeBuilder({ page }).disableRules(Object.keys(ACCEPTED_RULES));
  if (scope) builder = builder.include(scope);
  const results = await builder.analyze();
  return results.violations.map((violation) => ({
    rule: violation.id,
    impact: violation.impact,
    nodes: violation.nodes.map((node) => `${node.target.join(" ")}: ${node.failureSummary}`),
  }));
}

/** The theme class as the page's own theme switch sets it. */
export function setTheme(page, theme) {
  return page.evaluate(
    (dark) => document.documentElement.classList.toggle("dark", dark),
    theme === "dark",
  );
}

/** Checks the screen (or the part `scope` selects) in both themes and leaves it in the dark one. */
export async function checkScreen(page, name, findings, scope) {
  for (const theme of ["light", "dark"]) {
    await setTheme(page, theme);
    findings.push({ screen: name, theme, violations: await violations(page, scope) });
  }
}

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
