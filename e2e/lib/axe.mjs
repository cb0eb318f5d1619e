// axe-core over the shipped page as it is now, in both themes.
import AxeBuilder from "@axe-core/playwright";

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
 * Runs axe-core on the page as it is now (only on the elements `include` selects, when given) and
 * answers its violations, accepted rules left out.
 */
export async function violations(page, include) {
  const builder = new AxeBuilder({ page }).disableRules(Object.keys(ACCEPTED_RULES));
  if (include) builder.include(include);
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

/**
 * Checks the screen (or the part `include` selects) in both themes and leaves it in the dark one.
 */
export async function checkScreen(page, name, findings, include) {
  for (const theme of ["light", "dark"]) {
    await setTheme(page, theme);
    findings.push({ screen: name, theme, violations: await violations(page, include) });
  }
}
