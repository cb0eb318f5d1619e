import assert from "node:assert/strict";
import { after, test } from "node:test";
import { launchBrowser, openPage, screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import { createIdentity, shownIdentity } from "../lib/screens.mjs";
import { freshDataDir, startServe } from "../lib/serve.mjs";

after(cleanupAll);

test(
  "a new user creates an identity, and after a restart must unlock",
  { timeout: 120_000 },
  async () => {
    const serve = await startServe(await freshDataDir());
    const browser = await launchBrowser();
    const { page } = await openPage(browser, serve.url);

    // The token leaves the address bar as soon as the page has it.
    await page.getByRole("heading", { name: "hushlane" }).waitFor();
    assert.equal(page.url(), `${serve.origin}/`);

    for (const line of [
      "Peer to peer comms system",
      "End-to-end encrypted messaging",
      "Direct peer-to-peer — no servers store your data",
      "Your username + password generate your cryptographic identity",
      "Same credentials = same identity on any device",
    ]) {
      await page.getByText(line, { exact: true }).waitFor();
    }
    await page.getByRole("button", { name: "Enter" }).click();

    const username = page.getByLabel("Username");
    const password = page.getByLabel("Password (min 8 characters)");
    const confirmation = page.getByLabel("Confirm password");
    const create = page.getByRole("button", { name: "Create Identity" });
    await page
      .getByText("Your username and password derive your keypair.", { exact: false })
      .waitFor();
    assert.equal(await username.getAttribute("maxlength"), "50");

    // The health probe settles (no relay node is reachable from the page here).
    await page
      .getByRole("status")
      .filter({ hasText: /offline|online/ })
      .waitFor();

    await username.fill("   alice   ");
    await password.fill("1234567");
    await confirmation.fill("1234567");
    await page.getByText("Password must be at least 8 characters (1 more needed)").waitFor();
    assert.equal(await create.isDisabled(), true);

    await password.fill("correct horse");
    await confirmation.fill("correct horsE");
    assert.equal(await page.getByText("more needed").count(), 0);
    assert.equal(await create.isDisabled(), true);
    // The button stays disabled, so the form is submitted the way the browser would on Enter.
    await page.locator("form").evaluate((form) => form.requestSubmit());
    await page.getByRole("alert").filter({ hasText: "Passwords do not match" }).waitFor();

    await confirmation.fill("correct horse");
    assert.equal(await create.isDisabled(), false);
    await screenshot(page, "create-identity");
    await create.click();

    const created = await shownIdentity(page);
    assert.equal(created.displayName, "alice");

    // A reload keeps the tab's bridge token and the running core's identity.
    await page.reload();
    assert.equal((await shownIdentity(page)).peerId, created.peerId);

    // The next start of the program asks for the password.
    await serve.stop();
    const restarted = await startServe(serve.dataDir);
    await page.goto(restarted.url);
    await page.getByText("Enter your password to unlock your identity.").waitFor();
    assert.equal(await page.getByLabel("Username").count(), 0);
    await screenshot(page, "unlock");

    const unlockPassword = page.getByLabel("Password", { exact: true });
    await unlockPassword.fill("correct horse!");
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    await page
      .getByRole("alert")
      .filter({ hasText: /^Wrong password$/ })
      .waitFor();

    await unlockPassword.fill("correct horse");
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    const unlocked = await shownIdentity(page);
    assert.equal(unlocked.peerId, created.peerId);
  },
);

test(
  "the same username and password give the same peer ID in another data directory",
  { timeout: 120_000 },
  async () => {
    const peerIds = [];
    for (const label of ["first", "second"]) {
      const serve = await startServe(await freshDataDir(label));
      const browser = await launchBrowser();
      const { page } = await openPage(browser, serve.url);
      peerIds.push((await createIdentity(page, "bob", "same password on two devices")).peerId);
    }
    assert.equal(peerIds[0], peerIds[1]);
  },
);
