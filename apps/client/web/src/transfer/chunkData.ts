import { base64ToBytes } from "../native/base64";

/**
 * The bytes of a chunk's `data` when it is standard padded base64 of exactly `bytes` bytes;
 * undefined otherwise. The text's length is checked before anything is decoded.
 */
export function chunkBytes(data: string, bytes: number): Uint8Array | undefined {
  if (data.length !== 4 * Math.ceil(bytes / 3)) return undefined;
  const decoded = base64ToBytes(data);
  return decoded?.length === bytes ? decoded : undefined;
}
