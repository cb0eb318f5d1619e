import { mkdir, mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { onCleanup } from "./cleanup.mjs";
import { chromiumPath, screenshotDir } from "./paths.mjs";

const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // Two browsers on one machine reach each other by their plain host candidates.
  "--disable-features=WebRtcHideLocalIpsWithMdns",
];

/** The profile folder of each browser launched here, by its context. */
const profiles = new WeakMap();

/**
 * Without WebGL the network pane shows its card alone: most tests need no globe, and a software
 * renderer drawing one in every browser would load the machine. The globe's tests ask for it.
 */
const NO_WEBGL = ["--disable-webgl"];
const SOFTWARE_WEBGL = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"];

/**
 * Debian's Chromium, headless, with a fresh profile; closed and removed after the test. Locator
 * waits give up after `defaultTimeout` ms. `webgl` draws with a software renderer (else WebGL is
 * off); `geolocation` ({ latitude, longitude }) is the position the browser reports, permitted;
 * `args` are added to the command line; `permissions` (e.g. "microphone", "camera") are granted to
 * every origin.
 */
export async function launchBrowser({
  defaultTimeout = 15_000,
  webgl = false,
  geolocation,
  args = [],
  permissions = [],
} = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), "hushlane-e2e-profile-"));
  onCleanup(() => rm(profile, { recursive: true, force: true }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [...CHROMIUM_FLAGS, ...(webgl ? SOFTWARE_WEBGL : NO_WEBGL), ...args],
    viewport: { width: 768, height: 600 },
    ...(geolocation ? { geolocation, permissions: ["geolocation"] } : {}),
    timeout: 30_000,
  });
  profiles.set(context, profile);
  onCleanup(() => context.close());
  context.setDefaultTimeout(defaultTimeout);
  if (permissions.length > 0) await context.grantPermissions(permissions);
  return context;
}

/**
 * Ends a browser launched here as a crash would: SIGKILL to its main process (the one started
 * on this context's own profile folder), without closing anything first.
 */
export async function killBrowser(context) {
  const profile = profiles.get(context);
  if (!profile) throw new Error("not a browser launched by launchBrowser");
  const flag = `--user-data-dir=${profile}`;
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const commandLine = await readFile(`/proc/${entry}/cmdline`, "utf8").catch(() => "");
    const args = commandLine.split("\0");
    if (args.includes(flag) && !args.some((arg) => arg.startsWith("--type="))) {
      process.kill(Number(entry), "SIGKILL");
      return;
    }
  }
  throw new Error(`no browser process runs on ${profile}`);
}

/** Opens one page of a browser, collecting its console lines for failure messages. */
export async function openPage(context, url) {
  const page = context.pages()[0] ?? (await context.newPage());
  const consoleLines = [];
  page.on("console", (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => consoleLines.push(`pageerror: ${error.message}`));
  const response = await page.goto(url);
  return { page, response, consoleLines };
}

export async function screenshot(page, name) {
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}
