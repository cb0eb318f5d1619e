import assert from "node:assert/strict";
import { createPrivateKey, createPublicKey, randomBytes } from "node:crypto";
import { existsSync, statSync } from "node:fs";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { after, test } from "node:test";
import { launchBrowser, openPage, screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import { shownIdentity } from "../lib/screens.mjs";
import { freshDataDir, startServe } from "../lib/serve.mjs";

after(cleanupAll);

/** The Ed25519 public key of a raw 32-byte seed, as lowercase hex (the peer ID). */
function peerIdOfSeed(seed) {
  const pkcs8 = Buffer.concat([Buffer.from("302e020100300506032b657004220420", "hex"), seed]);
  const publicKey = createPublicKey(createPrivateKey({ key: pkcs8, format: "der", type: "pkcs8" }));
  return Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url").toString("hex");
}

test(
  "a legacy plain identity file leads to Encrypt & Unlock and keeps its peer ID",
  { timeout: 120_000 },
  async () => {
    const dataDir = await freshDataDir("legacy");
    const seed = randomBytes(32);
    await writeFile(path.join(dataDir, "identity.key"), seed);

    const serve = await startServe(dataDir);
    const browser = await launchBrowser();
    const { page } = await openPage(browser, serve.url);

    await page
      .getByText(
        "Set a password to encrypt your identity key. You'll need this password each time you launch.",
      )
      .waitFor();
    const migrate = page.getByRole("button", { name: "Encrypt & Unlock" });
    await migrate.waitFor();
    // No username is stored for a legacy identity, so the field is asked for.
    await page.getByLabel("Username").waitFor();
    await screenshot(page, "unlock-migration");

    await migrate.click();
    await page.getByRole("alert").filter({ hasText: "Username cannot be empty" }).waitFor();
    await page.getByLabel("Username").fill("carol");
    await migrate.click();
    await page.getByRole("alert").filter({ hasText: "Password cannot be empty" }).waitFor();
    await page.getByLabel("Password", { exact: true }).fill("legacy password");
    await migrate.click();

    const migrated = await shownIdentity(page);
    assert.equal(migrated.peerId, peerIdOfSeed(seed));
    assert.equal(existsSync(path.join(dataDir, "identity.key")), false);
    assert.equal(statSync(path.join(dataDir, "identity.key.enc")).size, 76);

    // From the next start on it is a sealed legacy identity: username and password, and a
    // failure says so.
    await serve.stop();
    const restarted = await startServe(dataDir);
    await page.goto(restarted.url);
    await page
      .getByText(
        "Enter your username and password. Same credentials on any device = same identity.",
      )
      .waitFor();
    await page.getByLabel("Username").fill("carol");
    await page.getByLabel("Password", { exact: true }).fill("not the password");
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    await page
      .getByRole("alert")
      .filter({ hasText: /^Wrong username or password$/ })
      .waitFor();

    await page.getByLabel("Password", { exact: true }).fill("legacy password");
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    assert.equal((await shownIdentity(page)).peerId, migrated.peerId);
  },
);
