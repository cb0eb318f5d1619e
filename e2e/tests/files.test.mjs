// File and folder transfer between two people through the shipped page in serve mode: files are
// picked with the page's own chooser, offered, accepted or declined on the file cards, and must
// arrive byte-identical (SHA-256) in the receiver's desktop folder. HUSHLANE_E2E_FILE_MIB sets the
// large file's size (20 MiB by default; 200 for the full-size run).
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { after, test } from "node:test";
import { cleanupAll } from "../lib/cleanup.mjs";
import {
  bytesOf,
  choose,
  fileCard,
  home,
  logFileLinesAfter,
  openConversations,
  sendFile,
  sha256,
  tree,
} from "../lib/files.mjs";
import { startPerson } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";

after(cleanupAll);

const FILE_MIB = Number(process.env.HUSHLANE_E2E_FILE_MIB ?? "20");

test(
  "a large file and a nested folder arrive byte-identical; a declined file writes nothing",
  { timeout: 600_000 },
  async () => {
    const relay = await startRelay();
    const aliceHome = await home("alice");
    const bobHome = await home("bob");
    const alice = await startPerson("alice", relay.url, {
      env: { HUSHLANE_DESKTOP_DIR: aliceHome.desktop },
    });
    const bob = await startPerson("bob", relay.url, {
      env: { HUSHLANE_DESKTOP_DIR: bobHome.desktop },
    });
    const big = path.join(aliceHome.src, "big.bin");
    await writeFile(big, bytesOf(FILE_MIB * 1024 * 1024 - 1234, 1));
    await writeFile(path.join(aliceHome.src, "small.txt"), "not wanted");
    await writeFile(path.join(aliceHome.src, "album", "a.txt"), "alpha");
    await writeFile(path.join(aliceHome.src, "album", "deep", "b.bin"), bytesOf(70_000, 2));

    await openConversations([alice, bob]);

    // The large file: offered, accepted on the card, saved whole.
    logFileLinesAfter([alice, bob]);
    await sendFile(alice, "big.bin");
    const bigCard = fileCard(bob, "big.bin");
    await bigCard.getByRole("button", { name: "accept", exact: true }).click({ timeout: 60_000 });
    await bigCard.getByText("done", { exact: true }).waitFor({ timeout: 300_000 });
    assert.equal(await sha256(path.join(bobHome.desktop, "big.bin")), await sha256(big));
    await fileCard(alice, "big.bin").getByText("done", { exact: true }).waitFor();

    // A declined file: nothing is written.
    await sendFile(alice, "small.txt");
    const smallCard = fileCard(bob, "small.txt");
    await smallCard
      .getByRole("button", { name: "decline", exact: true })
      .click({ timeout: 60_000 });
    await smallCard
      .getByRole("button", { name: "accept", exact: true })
      .waitFor({ state: "detached" });

    // A nested folder: offered, downloaded whole into a folder of its name.
    await alice.page.getByRole("button", { name: "Attach folder", exact: true }).click();
    await choose(alice.page, { folders: ["src", "album"] });
    const folderCard = bob.page.getByRole("article", { name: "Folder album" });
    await folderCard
      .getByRole("button", { name: "download all", exact: true })
      .click({ timeout: 60_000 });
    await fileCard(bob, "deep/b.bin")
      .getByText("done", { exact: true })
      .waitFor({ timeout: 60_000 });
    await fileCard(bob, "a.txt").getByText("done", { exact: true }).waitFor({ timeout: 60_000 });

    assert.deepEqual(await tree(bobHome.desktop), ["album/a.txt", "album/deep/b.bin", "big.bin"]);
    for (const name of ["album/a.txt", "album/deep/b.bin"]) {
      assert.equal(
        await sha256(path.join(bobHome.desktop, name)),
        await sha256(path.join(aliceHome.src, name)),
        name,
      );
    }
  },
);
