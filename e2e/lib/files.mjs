// Shared steps of the file transfer tests: two people's home folders, file contents whose hash
// changes with any shifted chunk, the page's own file chooser, and the received tree on disk.
import { createHash } from "node:crypto";
import { mkdir, mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { onCleanup } from "./cleanup.mjs";

export const sha256 = async (file) =>
  createHash("sha256")
    .update(await readFile(file))
    .digest("hex");

/** Pseudo-random bytes, so a shifted or repeated chunk changes the hash. */
export function bytesOf(size, seed) {
  const bytes = Buffer.alloc(size);
  let x = seed;
  for (let i = 0; i < size; i += 4) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes.writeUInt32LE(x, Math.min(i, size - 4));
  }
  return bytes;
}

/** Every file below `dir`, relative to it. */
export async function tree(dir) {
  const entries = await readdir(dir, { recursive: true, withFileTypes: true }).catch(() => []);
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(dir, path.join(entry.parentPath, entry.name)))
    .sort();
}

/** A home folder with a desktop folder that does not exist yet and a "src" folder of files. */
export async function home(label) {
  const dir = await mkdtemp(path.join(tmpdir(), `hushlane-files-${label}-`));
  onCleanup(() => rm(dir, { recursive: true, force: true }));
  await mkdir(path.join(dir, "src", "album", "deep"), { recursive: true });
  return { dir, desktop: path.join(dir, "Desktop"), src: path.join(dir, "src") };
}

/** Picks entries in the page's own chooser: folders to enter, then the files or the folder. */
export async function choose(page, { folders, files }) {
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

/** Picks `name` in the person's "src" folder and sends it. */
export async function sendFile(person, name) {
  await person.page.getByRole("button", { name: "Attach files", exact: true }).click();
  await choose(person.page, { folders: ["src"], files: [name] });
  await person.page.getByRole("button", { name: "send 1 file", exact: true }).click();
}

/** Opens each person's conversation with the other and waits until the other shows online. */
export async function openConversations(people) {
  for (const me of people) {
    for (const other of people) {
      if (other === me) continue;
      await me.page.getByText(other.label, { exact: true }).first().click({ timeout: 60_000 });
      await me.page.getByLabel(`Message ${other.label}`, { exact: true }).waitFor();
      await me.page
        .getByText("offline", { exact: true })
        .waitFor({ state: "detached", timeout: 60_000 });
    }
  }
}

/** The file card named `fileName` on the person's conversation. */
export function fileCard(person, fileName) {
  return person.page.getByRole("article", { name: `File ${fileName}`, exact: true });
}

/** Prints the file and link log lines of each person after the test (for failures). */
export function logFileLinesAfter(people) {
  onCleanup(() => {
    for (const person of people) {
      const lines = person.consoleLines.filter((line) =>
        /\[file\]|link to|not verified/.test(line),
      );
      if (lines.length > 0) console.log(`${person.label}:\n  ${lines.slice(-30).join("\n  ")}`);
    }
  });
}
