import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./browser.mjs";
import { waitUntil } from "./processes.mjs";
import { freshDataDir, startServe } from "./serve.mjs";

/**
 * One user for the network tests: a fresh data directory, a hushlane-serve pointed at the given
 * relay node, its own headless Chromium, a new identity made over the bridge, and the page's
 * network session started through the test hooks. Resolves with { peerId, page, consoleLines,
 * serve, state(), call() }.
 */
export async function startNetworkUser(label, relayUrl) {
  const serve = await startServe(await freshDataDir(label), { relayUrl });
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
