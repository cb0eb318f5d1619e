import { fileURLToPath } from "node:url";
import path from "node:path";

/** The repository root (e2e/ lives directly inside it). */
export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

/** The native build tree (the run and test scripts name theirs). */
export const buildDir = process.env.HUSHLANE_BUILD_DIR ?? path.join(repoRoot, "build");

/** The serve-mode program under test. */
export const serveBinary =
  process.env.HUSHLANE_SERVE_BIN ?? path.join(buildDir, "bin", "hushlane-serve");

/** The built page the serve-mode program hands to the browser. */
export const webRoot =
  process.env.HUSHLANE_WEB_ROOT ?? path.join(repoRoot, "apps", "client", "web", "dist");

/** Debian's Chromium; no browser is downloaded. */
export const chromiumPath = process.env.HUSHLANE_CHROMIUM ?? "/usr/bin/chromium";

/** Where screenshots go; inside the build tree, never committed. */
export const screenshotDir =
  process.env.HUSHLANE_SCREENSHOT_DIR ?? path.join(buildDir, "screenshots");
