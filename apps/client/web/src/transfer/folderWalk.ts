import type { FileAccess } from "./fileAccess";
import { MAX_DIR_FILES } from "./transferLimits";

/** One file found in a folder: its "/"-joined path below the folder, local path and size. */
export interface WalkedFile {
  name: string;
  path: string;
  size: number;
}

export type FolderWalk = { ok: true; files: WalkedFile[] } | { ok: false; error: string };

/**
 * Every file below `root`, depth first in listing order. Folders are entered through
 * `list_directory`, which does not follow links, so a linked folder is never entered (and is not
 * offered: its entry is no plain file). Hidden entries are skipped by the listing. More than
 * `limit` files is refused rather than cut short.
 */
export async function walkFolder(
  files: FileAccess,
  root: string,
  limit = MAX_DIR_FILES,
): Promise<FolderWalk> {
  const found: WalkedFile[] = [];
  const pending: { path: string; prefix: string }[] = [{ path: root, prefix: "" }];
  while (pending.length > 0) {
    const folder = pending.shift();
    if (!folder) break;
    const entries = await files.listDirectory(folder.path);
    const subfolders: { path: string; prefix: string }[] = [];
    for (const entry of entries) {
      const name = `${folder.prefix}${entry.name}`;
      if (entry.is_dir) {
        subfolders.push({ path: entry.path, prefix: `${name}/` });
      } else {
        found.push({ name, path: entry.path, size: entry.size });
        if (found.length > limit) return { ok: false, error: `more than ${limit} files` };
      }
    }
    pending.unshift(...subfolders);
  }
  return { ok: true, files: found };
}

/** The last "/"-separated part of a path ("" for none). */
export function lastPathPart(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts[parts.length - 1] ?? "";
}
