// File and folder transfer between two people through the shipped page in serve mode: files are
// picked with the page's own chooser, offered, accepted or declined on the file cards, and must
// arrive byte-identical (SHA-256) in the receiver's desktop folder. HUSHLANE_E2E_FILE_MIB sets the
// large file's size (20 MiB by default; 200 for the full-size run).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { cleanupAll, onCleanup } from "../lib/cleanup.mjs";
import { startPerson } from "../lib/mainScreen.mjs";
import { startRelay } from "../lib/networkRelay.mjs";

after(cleanupAll);

const FILE_MIB = Number(process.env.HUSHLANE_E2E_FILE_MIB ?? "20");

const sha256 = async (file) => createHash("sha256").update(await readFile(file)).digest("hex");

/** Pseudo-random bytes, so a shifted or repeated chunk changes the hash. */
function bytesOf(size, seed) {
  const bytes = Buffer.alloc(size);
  let x = seed;
  for (let i = 0; i < size; i += 4) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes.writeUInt32LE(x, Math.min(i, size - 4));
  }
  return bytes;
}

/** Every file below `dir`, relative to it. */
async function tree(dir) {
  const entries = await readdir(dir, { recursive: true, withFileTypes: true }).catch(() => []);
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(dir, path.join(entry.parentPath, entry.name)))
    .sort();
}

/** A home folder with a desktop folder that does not exist yet and a "src" folder of files. */
async function home(label) {
  const dir = await mkdtemp(path.join(tmpdir(), `hushlane-files-${label}-`));
  onCleanup(() => rm(dir, { recursive: true, force: true }));
  await mkdir(path.join(dir, "src", "album", "deep"), { recursive: true });
  return { dir, desktop: path.join(dir, "Desktop"), src: path.join(dir, "src") };
}

/** Picks entries in the page's own chooser: folders to enter, then the files or the folder. */
async function choose(page, { folders, files }) {
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  for (const folder of folders) {
    await dialog.getByRole("button", { name: `${folder}/`, exact: true }).click();
  }
  if (files) {
    for (const file of files) await dialog.getByLabel(file).check();
    await dialog.getByRole("button", { name: `Choose ${files.length}`, exact: true }).click();
  } else {
    await dialog.getByRole("button", { name: "Choose this folder", exact: true }).click();
  }
  await dialog.waitFor({ state: "detached" });
}

async function sendFile(person, name) {
  await person.page.getByRole("button", { name: "Attach files", exact: true }).click();
  await choose(person.page, { folders: ["src"], files: [name] });
  await person.page.getByRole("button", { name: "send 1 file", exact: true }).click();
}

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

    for (const [me, other] of [
      [alice, bob],
      [bob, alice],
    ]) {
      await me.page.getByText(other.label, { exact: true }).first().click({ timeout: 60_000 });
      await me.page.getByLabel(`Message ${other.label}`, { exact: true }).waitFor();
      await me.page.getByText("offline", { exact: true }).waitFor({ state: "detached", timeout: 60_000 });
    }

    // The large file: offered, accepted on the card, saved whole.
    onCleanup(() => {
      for (const person of [alice, bob]) {
        const lines = person.consoleLines.filter((line) => /\[file\]|link to|not verified/.test(line));
        if (lines.length > 0) console.log(`${person.label}:\n  ${lines.slice(-30).join("\n  ")}`);
      }
    });
    await sendFile(alice, "big.bin");
    const bigCard = bob.page.getByRole("article", { name: "File big.bin" });
    await bigCard.getByRole("button", { name: "accept", exact: true }).click({ timeout: 60_000 });
    await bigCard.getByText("done", { exact: true }).waitFor({ timeout: 300_000 });
    assert.equal(await sha256(path.join(bobHome.desktop, "big.bin")), await sha256(big));
    await alice.page
      .getByRole("article", { name: "File big.bin" })
      .getByText("done", { exact: true })
      .waitFor();

    // A declined file: nothing is written.
    await sendFile(alice, "small.txt");
    const smallCard = bob.page.getByRole("article", { name: "File small.txt" });
    await smallCard.getByRole("button", { name: "decline", exact: true }).click({ timeout: 60_000 });
    await smallCard.getByRole("button", { name: "accept", exact: true }).waitFor({ state: "detached" });

    // A nested folder: offered, downloaded whole into a folder of its name.
    await alice.page.getByRole("button", { name: "Attach folder", exact: true }).click();
    await choose(alice.page, { folders: ["src", "album"] });
    const folderCard = bob.page.getByRole("article", { name: "Folder album" });
    await folderCard.getByRole("button", { name: "download all", exact: true }).click({ timeout: 60_000 });
    await bob.page
      .getByRole("article", { name: "File deep/b.bin" })
      .getByText("done", { exact: true })
      .waitFor({ timeout: 60_000 });
    await bob.page
      .getByRole("article", { name: "File a.txt" })
      .getByText("done", { exact: true })
      .waitFor({ timeout: 60_000 });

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
