// People using the shipped page's main screen: one hushlane-serve (own data directory and native
// core, pointed at a given relay node) and one headless Chromium each, driven only through what
// the screen shows, plus the few page-level reads the tests and benchmarks need.
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./browser.mjs";
import { tapConnections } from "./connectionTap.mjs";
import { createIdentity, shownIdentity } from "./screens.mjs";
import { freshDataDir, startServe } from "./serve.mjs";

/**
 * One person with a new identity (username `label`, which is also the display name), on the main
 * screen of a window `width` × `height` px; `initScript` runs in every document before the page's
 * own scripts; `channelTap` keeps the page's peer connections and taps their data channels
 * (lib/connectionTap.mjs; `true` keeps the connections only); `env` adds environment variables of
 * its serve program; `browser` goes to launchBrowser (WebGL, the browser's location, extra flags,
 * permissions). Resolves with { label, peerId, page, browser, consoleLines, serve }.
 */
export async function startPerson(
  label,
  relayUrl,
  { width = 1000, height = 720, initScript, channelTap, env, browser: browserOptions } = {},
) {
  const serve = await startServe(await freshDataDir(label), { relayUrl, env });
  const browser = await launchBrowser(browserOptions);
  if (initScript) await browser.addInitScript(initScript);
  if (channelTap) {
    await tapConnections(browser, typeof channelTap === "function" ? channelTap : undefined);
  }
  const { page, consoleLines } = await openPage(browser, serve.url);
  await page.setViewportSize({ width, height });
  // Each step here waits on two browsers, two native cores and a relay; a loaded CI machine can
  // take longer than the browser helper's default to show one.
  page.setDefaultTimeout(30_000);
  const { peerId } = await createIdentity(page, label, `${label} main screen password`);
  return { label, peerId, page, browser, consoleLines, serve };
}

/**
 * Restarts a person's native core on the port it had (the page keeps its origin, so its local
 * storage and the browser's device IDs) and opens a new page in the same browser, unlocked with
 * the person's password. `crashSignal` ends the old core with that signal (under the open page)
 * instead of a clean stop.
 * Resolves with the person as it now is (the page is the browser's only one).
 */
export async function restartPerson(person, relayUrl, { crashSignal } = {}) {
  if (crashSignal) await person.serve.crash(crashSignal);
  else await person.serve.stop();
  await person.page.close();
  const serve = await startServe(person.serve.dataDir, { relayUrl, port: person.serve.port });
  const { page, consoleLines } = await openPage(person.browser, serve.url);
  page.setDefaultTimeout(30_000);
  await page.getByText("Enter your password to unlock your identity.").waitFor();
  await page.getByLabel("Password", { exact: true }).fill(`${person.label} main screen password`);
  await page.getByRole("button", { name: "Unlock", exact: true }).click();
  assert.equal((await shownIdentity(page)).peerId, person.peerId);
  return { ...person, page, consoleLines, serve };
}

/** The element that carries `text` as its tooltip or accessible label (status marks, chips). */
export function withTooltip(scope, text) {
  const quoted = JSON.stringify(text);
  return scope.locator(`[title=${quoted}], [aria-label=${quoted}]`);
}

/** The message row (element id "msg-{id}") whose text contains `text`. */
export function messageRow(page, text) {
  return page.locator('[id^="msg-"]').filter({ hasText: text });
}

/** Clicks one of a row's actions; on wide windows they show on hover, so hover first. */
export async function rowAction(row, label) {
  await row.hover();
  await row.getByRole("button", { name: label, exact: true }).click();
}

/**
 * Whether the element is drawn inside both the window and its nearest scrolling ancestor (the
 * message list), i.e. the user can see it.
 */
export function isScrolledIntoView(locator) {
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const overlaps = (outer) =>
      box.bottom > outer.top && box.top < outer.bottom && box.height > 0 && box.width > 0;
    if (!overlaps({ top: 0, bottom: window.innerHeight })) return false;
    for (let parent = element.parentElement; parent; parent = parent.parentElement) {
      const { overflowY } = getComputedStyle(parent);
      if (
        (overflowY === "auto" || overflowY === "scroll") &&
        parent.scrollHeight > parent.clientHeight
      ) {
        return overlaps(parent.getBoundingClientRect());
      }
    }
    return true;
  });
}

/**
 * Sends native commands from inside the page over the loopback bridge, on a connection of its own
 * (the shipped page keeps its call wrapper to itself): `requests` is a list of { cmd, args };
 * resolves with their results in order, or fails with the first error.
 */
export function bridgeCalls(page, requests) {
  return page.evaluate(async (calls) => {
    const config = await (await fetch("runtime-config.json", { cache: "no-store" })).json();
    const token = sessionStorage.getItem("hushlane:bridge-token");
    if (!config.bridgeUrl || !token) throw new Error("this page has no bridge to call");
    const socket = new WebSocket(`${config.bridgeUrl}?token=${token}`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = () => reject(new Error("bridge connection refused"));
    });
    const results = new Array(calls.length);
    let answered = 0;
    const done = new Promise((resolve, reject) => {
      socket.onmessage = (event) => {
        const reply = JSON.parse(event.data);
        if (!reply.ok) reject(new Error(`${calls[reply.id].cmd} failed: ${reply.error}`));
        results[reply.id] = reply.result;
        answered += 1;
        if (answered === calls.length) resolve();
      };
      socket.onclose = () => reject(new Error("bridge closed before every reply"));
    });
    calls.forEach(({ cmd, args }, id) => socket.send(JSON.stringify({ id, cmd, args })));
    if (calls.length > 0) await done;
    socket.onclose = null;
    socket.close();
    return results;
  }, requests);
}

/** The tooltip text over an element: its own title or that of the nearest titled ancestor. */
export function tooltipOf(locator) {
  return locator.evaluate((element) => element.closest("[title]")?.getAttribute("title") ?? "");
}

/**
 * Waits for the message row containing `text` and answers a locator for that one row by its id,
 * so later rows that quote the text do not match it too.
 */
export async function rowById(page, text) {
  const row = messageRow(page, text).first();
  await row.waitFor({ timeout: 30_000 });
  const id = await row.getAttribute("id");
  return page.locator(`[id=${JSON.stringify(id)}]`);
}
