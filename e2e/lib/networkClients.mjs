import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./browser.mjs";
import { freshDataDir, startServe } from "./serve.mjs";

/**
 * One user for the network tests: a fresh data directory, a hushlane-serve pointed at the given
 * relay node, its own headless Chromium, a new identity made over the bridge, and the page's network session started
 * through the test hooks. Resolves with { peerId, page, consoleLines, serve, state(), call() }.
 */
export async function startNetworkUser(label, relayUrl) {
  const previous = process.env.HUSHLANE_RELAY_URL;
  process.env.HUSHLANE_RELAY_URL = relayUrl;
  let serve;
  try {
    serve = await startServe(await freshDataDir(label));
  } finally {
    if (previous === undefined) delete process.env.HUSHLANE_RELAY_URL;
    else process.env.HUSHLANE_RELAY_URL = previous;
  }
  const browser = await launchBrowser();
  const { page, consoleLines } = await openPage(browser, serve.url);
  // The identity is made over the bridge once the page has settled on the landing screen:
  // signing in through the screens would mount the main screen, whose own session would share
  // the peer ID.
  await page.getByRole("button", { name: "Enter" }).waitFor();
  await page.waitForFunction(() => window.__hushlaneNetwork !== undefined);
  const created = await page.evaluate(
    ([username, password]) => window.__hushlaneNetwork.createIdentity(username, password),
    [label, `${label} network password`],
  );
  const peerId = await page.evaluate(() => window.__hushlaneNetwork.start());
  assert.equal(peerId, created);
  return {
    label,
    peerId,
    page,
    consoleLines,
    serve,
    state: () => page.evaluate(() => window.__hushlaneNetwork.snapshot()),
    call: (name, arg) =>
      page.evaluate(([method, value]) => window.__hushlaneNetwork[method](value), [name, arg]),
  };
}

/** Polls `read` until `accept` holds for its value; fails with the last value after `timeoutMs`. */
export async function waitUntil(read, accept, { timeoutMs = 20_000, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await read();
    if (accept(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`timed out waiting for ${what}; last value: ${JSON.stringify(last)}`);
}

/** Waits until every user has an open link to every other. */
export async function waitForMesh(users, options = {}) {
  for (const user of users) {
    const others = users.filter((other) => other !== user).map((other) => other.peerId);
    await waitUntil(
      user.state,
      (state) => others.every((id) => state.connectedPeerIds.includes(id)),
      { what: `${user.label} linked to ${others.length} peer(s)`, ...options },
    );
  }
}
