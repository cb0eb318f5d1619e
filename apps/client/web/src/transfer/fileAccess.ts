import { base64ToBytes, bytesToBase64 } from "../native/base64";
import type { Invoke } from "../native/bridgeMessages";

/** A folder entry as `list_directory` answers it. */
export interface FileEntry {
  name: string;
  size: number;
  is_dir: boolean;
  path: string;
}

/** Size and SHA-256 of one file, as the native core opened it. */
export interface FileInfo {
  size: number;
  sha256: string;
  /** The path itself is a symbolic link (size and hash are of what it points to). */
  isLink: boolean;
}

/** The native file commands file transfer uses, typed. */
export class FileAccess {
  constructor(private readonly invoke: Invoke) {}

  listDirectory(path: string): Promise<FileEntry[]> {
    return this.invoke<FileEntry[]>("list_directory", { path });
  }

  fileInfo(path: string): Promise<FileInfo> {
    return this.invoke<FileInfo>("file_info", { path });
  }

  /** Base64 of up to `length` bytes of the file from `offset`. */
  async readChunk(path: string, offset: number, length: number): Promise<string> {
    return bytesToBase64(await this.readBytes(path, offset, length));
  }

  /**
   * Up to `length` bytes (at most 256 KiB) of the file from `offset`. Serve mode's bridge answers
   * with the bytes; the desktop window's with base64, decoded here.
   */
  async readBytes(path: string, offset: number, length: number): Promise<Uint8Array> {
    const read = await this.invoke<string | Uint8Array>("read_file_chunk", {
      path,
      offset,
      length,
    });
    if (typeof read !== "string") return read;
    const bytes = base64ToBytes(read);
    if (!bytes) throw new Error("read_file_chunk answered no base64");
    return bytes;
  }

  downloadsDir(): Promise<string> {
    return this.invoke<string>("get_downloads_dir");
  }

  /** Creates an empty part file for `path`; answers the part file's path. */
  openPart(path: string): Promise<string> {
    return this.invoke<string>("open_part_file", { path });
  }

  /** Writes `data` (at most 256 KiB) into the part file at `offset`. */
  writePart(partPath: string, offset: number, data: Uint8Array): Promise<void> {
    return this.invoke<undefined>("write_part_file", { partPath, offset, data });
  }

  /** Checks and moves the part file to a free name beside `path`; answers the final path. */
  finishPart(partPath: string, path: string, size: number, sha256: string): Promise<string> {
    return this.invoke<string>("finish_part_file", { partPath, path, size, sha256 });
  }

  discardPart(partPath: string): Promise<void> {
    return this.invoke<undefined>("discard_part_file", { partPath });
  }
}

/**
 * The fingerprint of a file of `size` bytes: a 33-multiply hash over the base64 text of its first
 * 64 KiB, as "{size}:{hex}"; "{size}:0" when the read fails.
 */
export async function fileFingerprint(
  files: FileAccess,
  path: string,
  size: number,
): Promise<string> {
  let text: string;
  try {
    text = await files.readChunk(path, 0, Math.min(65_536, size));
  } catch {
    return `${size}:0`;
  }
  let hash = 5381;
  for (let i = 0; i < text.length; i += 1) {
    hash = (Math.imul(hash, 33) + text.charCodeAt(i)) >>> 0;
  }
  return `${size}:${hash.toString(16)}`;
}
