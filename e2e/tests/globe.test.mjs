// The network globe of the shipped page: two federated relay nodes placed with --geo, two people
// whose browsers report their locations. The globe draws a marker per node and per located peer
// (read from the elements the renderer placed, not from pixels); a node marker opens the node
// view and "Connect" moves to that node; the markers are reachable from the keyboard; the page
// passes axe-core in both themes with the globe shown. A browser without WebGL shows the card
// alone, and nothing fails. Screenshots of the globe go to the build folder.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import AxeBuilder from "@axe-core/playwright";
import { screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import { startPerson } from "../lib/mainScreen.mjs";
import { federationSecret, startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";
import { shownIdentity } from "../lib/screens.mjs";

after(cleanupAll);

const PARIS = "48.85,2.35";
const NEW_YORK = "40.71,-74.01";
const BERLIN = { latitude: 52.52, longitude: 13.4 };
// The renderer places elements only for markers on the side facing the camera, which flies to
// alice: bob stays on her side of the Earth.
const MADRID = { latitude: 40.42, longitude: -3.7 };

const host = (url) => url.replace(/^wss?:\/\//, "");
const markers = (page, kind) =>
  page.locator(`.network-globe__canvas .globe-marker[data-kind="${kind}"]`);

/** axe-core's findings on the page as it is now, in the given theme. */
async function violations(page, theme) {
  await page.evaluate(
    (dark) => document.documentElement.classList.toggle("dark", dark),
    theme === "dark",
  );
  // The page's viewport is fixed by design (see the accessibility test).
  const results = await new AxeBuilder({ page }).disableRules(["meta-viewport"]).analyze();
  return results.violations.map(
    (v) => `${theme} ${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
  );
}

test(
  "the globe shows the federation and its people, and moves to a chosen node",
  { timeout: 240_000 },
  async () => {
    const secret = await federationSecret();
    const paris = await startRelay({ args: ["--federation-secret-file", secret, "--geo", PARIS] });
    const newYork = await startRelay({
      args: ["--federation-secret-file", secret, "--peer", paris.url, "--geo", NEW_YORK],
    });
    await waitUntil(
      async () => (await (await fetch(`http://127.0.0.1:${paris.port}/health`)).json()).nodes,
      (nodes) => nodes === 2,
      { what: "the two nodes to link" },
    );

    const alice = await startPerson("alice", paris.url, {
      browser: { webgl: true, geolocation: BERLIN },
    });
    const bob = await startPerson("bob", newYork.url, { browser: { geolocation: MADRID } });
    const { page } = alice;

    // Both nodes and both people are drawn, each person where the browser said (within the jitter).
    const canvas = page.getByRole("img", {
      name: "Network topology globe showing connected nodes and peers",
    });
    await canvas.waitFor();
    await page.locator('[data-globe-state="ready"]').waitFor();
    await waitUntil(
      () =>
        Promise.all(
          ["server", "local-peer", "remote-peer"].map((kind) => markers(page, kind).count()),
        ),
      (counts) => counts.join() === "2,1,1",
      { what: "markers of two nodes, alice and bob", timeoutMs: 60_000 },
    );
    assert.equal(await canvas.locator("canvas").count(), 1);
    assert.equal(await markers(page, "local-peer").getAttribute("data-target"), alice.peerId);
    assert.equal(await markers(page, "remote-peer").getAttribute("data-target"), bob.peerId);
    const bobLabel = (await markers(page, "remote-peer").textContent()) ?? "";
    assert.match(bobLabel, new RegExp(`^bob \\(${bob.peerId.slice(-6)}\\)$`));
    assert.deepEqual(
      (await markers(page, "server").allTextContents()).sort(),
      [`${host(paris.url)} (1 peers)`, `${host(newYork.url)} (1 peers)`].sort(),
    );
    await page.getByText("2 nodes · 2 peers").waitFor();
    // Give the one flight to the own location time to end before the picture.
    await page.waitForTimeout(1500);
    await screenshot(page, "globe-dark");
    assert.deepEqual(
      [...(await violations(page, "light")), ...(await violations(page, "dark"))],
      [],
    );

    // A click on the node marker of the node alice uses opens its view, connected.
    await markers(page, "server")
      .filter({ hasText: host(paris.url) })
      .click();
    await page.getByRole("heading", { name: "Node Info" }).waitFor();
    await page.getByText("Connected", { exact: true }).waitFor();

    // From the keyboard: the markers' buttons beside the globe, then "Connect" to the other node.
    await page.reload();
    await shownIdentity(page);
    const toNewYork = page.getByRole("button", { name: `Node ${host(newYork.url)} (1 peers)` });
    await toNewYork.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Node Info" }).waitFor();
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await page.getByText("Connected", { exact: true }).waitFor();
    assert.equal(
      await page.evaluate(() => localStorage.getItem("hushlane:preferred-server")),
      newYork.url,
    );

    // Bob's browser has no WebGL: the card alone, and nothing failed on either page.
    await bob.page.getByText("2 nodes · 2 peers").waitFor();
    assert.equal(await bob.page.locator(".network-globe").count(), 0);
    await screenshot(bob.page, "globe-without-webgl");
    for (const person of [alice, bob]) {
      assert.deepEqual(
        person.consoleLines.filter((line) => line.startsWith("pageerror")),
        [],
      );
    }
  },
);
