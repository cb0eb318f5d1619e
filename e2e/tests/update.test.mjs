// A signed update, end to end, through the shipped page in serve mode: a packaged copy of release
// A runs from its own folder; a release host on 127.0.0.1 offers release B signed with a key made
// for the test (passed as HUSHLANE_UPDATE_PUBLIC_KEY). The main screen's notice and the settings'
// "Update available" show B; a package with one byte flipped is refused with the updater's error
// and changes nothing; the genuine one swaps the folder and the program restarts from it as B.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdir, readFile, readlink } from "node:fs/promises";
import path from "node:path";
import { after, test } from "node:test";
import { launchBrowser, openPage, screenshot } from "../lib/browser.mjs";
import { cleanupAll } from "../lib/cleanup.mjs";
import { startRelay } from "../lib/networkRelay.mjs";
import { waitUntil } from "../lib/processes.mjs";
import { createIdentity, shownIdentity } from "../lib/screens.mjs";
import { freshDataDir, OPEN_LINE, startServe } from "../lib/serve.mjs";
import { makeReleases, minisignKey, startReleaseHost } from "../lib/updateRelease.mjs";

after(cleanupAll);

const PASSWORD = "update test password";

const digest = async (file) =>
  createHash("sha256")
    .update(await readFile(file))
    .digest("hex");

/** Every "open" line the serve program has printed so far, as { url } in order. */
function openLines(serve) {
  return serve
    .output()
    .split("\n")
    .map((line) => OPEN_LINE.exec(line.trim()))
    .filter(Boolean)
    .map(([, origin, , token]) => ({
      origin: origin.replace(/\/$/, ""),
      url: `${origin}#token=${token}`,
    }));
}

const updatesSection = (page) =>
  page.locator("section.settings-section").filter({
    has: page.getByRole("heading", { name: "Updates", exact: true }),
  });

const versionShown = (page) => page.locator(".sidebar-header__version").textContent();

async function coreVersion(origin) {
  const response = await fetch(`${origin}/runtime-config.json`);
  return (await response.json()).version;
}

test(
  "a signed release installs into the packaged copy, which restarts as it; a tampered one is refused",
  { timeout: 300_000 },
  async () => {
    const releases = await makeReleases();
    const { versionA, versionB, installDir } = releases;
    const program = path.join(installDir, "bin", "hushlane-serve");
    const key = minisignKey();
    const host = await startReleaseHost({
      version: versionB,
      packageName: releases.packageName,
      // minisign's own trusted comment, which names the signed file.
      signature: key.sign(
        releases.packageBytes,
        `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${releases.packageName}\thashed`,
      ),
    });
    const tampered = Buffer.from(releases.packageBytes);
    tampered[Math.floor(tampered.length / 2)] ^= 0x01;
    host.offer(tampered);

    const relay = await startRelay();
    const serve = await startServe(await freshDataDir("update"), {
      binary: program,
      webRoot: null,
      relayUrl: relay.url,
      env: { HUSHLANE_UPDATE_URL: host.manifestUrl, HUSHLANE_UPDATE_PUBLIC_KEY: key.publicKey },
    });
    const browser = await launchBrowser();
    const { page } = await openPage(browser, serve.url);
    page.setDefaultTimeout(30_000);
    await createIdentity(page, "updater", PASSWORD);

    // Release A runs, and the main screen's check offers B at once.
    assert.equal(await versionShown(page), `v${versionA}`);
    assert.equal(await coreVersion(serve.origin), versionA);
    const notice = page.getByRole("complementary", { name: "Update" });
    await notice.getByText(`v${versionB} available`, { exact: true }).waitFor();

    // The tampered package: the settings' check offers B, installing it shows the updater's error.
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const updates = updatesSection(page);
    await updates.getByRole("button", { name: "Check for updates", exact: true }).click();
    await updates.getByText(`Update available: ${versionB}`, { exact: true }).waitFor();
    const programBefore = await digest(program);
    await updates.getByRole("button", { name: "Download and install", exact: true }).click();
    await updates
      .getByText(
        `update to ${versionB} failed: signature check failed: the package does not match its signature`,
        { exact: true },
      )
      .waitFor({ timeout: 60_000 });
    await screenshot(page, "update-refused");
    // Nothing changed: the same program in the same folder, no other folder beside it, the
    // download removed, the same process serving A.
    assert.ok(host.requests.includes(`/packages/${releases.packageName}`));
    assert.equal(await digest(program), programBefore);
    const besideInstall = async () =>
      (await readdir(path.dirname(installDir))).filter((name) => name.includes("hushlane."));
    assert.deepEqual(await besideInstall(), []);
    assert.deepEqual(await readdir(path.join(serve.dataDir, "updates")), []);
    assert.equal(openLines(serve).length, 1);
    assert.equal(await coreVersion(serve.origin), versionA);

    // The genuine package, installed from the notice: the folder is swapped (A kept beside it
    // as hushlane.previous) and the same process runs the installed path again, now as B.
    host.offer(releases.packageBytes);
    await notice.getByRole("button", { name: "Update", exact: true }).click();
    const [, restarted] = await waitUntil(
      () => openLines(serve),
      (lines) => lines.length === 2,
      { timeoutMs: 120_000, what: "the restarted program's open line" },
    );
    assert.equal(await digest(program), await digest(releases.nextProgram));
    assert.deepEqual(await besideInstall(), ["hushlane.previous"]);
    assert.equal(
      await digest(path.join(`${installDir}.previous`, "bin", "hushlane-serve")),
      programBefore,
    );
    assert.equal(await readlink(`/proc/${serve.pid}/exe`), program);
    assert.equal(await coreVersion(restarted.origin), versionB);

    // The user opens the address the restarted program prints: B's page, its core reporting B,
    // and nothing newer on offer.
    await page.goto(restarted.url);
    await page.getByText("Enter your password to unlock your identity.").waitFor();
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "Unlock", exact: true }).click();
    await shownIdentity(page);
    assert.equal(await versionShown(page), `v${versionB}`);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await updates.getByRole("button", { name: "Check for updates", exact: true }).click();
    await updates.getByText("You're on the latest version", { exact: true }).waitFor();
    await screenshot(page, "update-installed");
  },
);
