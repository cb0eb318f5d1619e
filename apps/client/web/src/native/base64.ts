/**
 * Standard padded base64 (RFC 4648 section 4) of raw bytes and back, with the engine's own
 * `Uint8Array.prototype.toBase64` / `Uint8Array.fromBase64` where it has them and a portable
 * path through `btoa` / `atob` where it does not.
 */

interface Base64Engine {
  toBase64?: (this: Uint8Array) => string;
  fromBase64?: (text: string, options: { lastChunkHandling: "strict" }) => Uint8Array;
}

const engine: Base64Engine = {
  toBase64: (Uint8Array.prototype as Base64Engine).toBase64,
  fromBase64: (Uint8Array as Base64Engine).fromBase64,
};

/** Bytes per `String.fromCharCode` call: well under engines' argument limits. */
const CHAR_BATCH = 8192;

export function bytesToBase64Portable(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += CHAR_BATCH) {
    binary += String.fromCharCode(...bytes.subarray(at, at + CHAR_BATCH));
  }
  return btoa(binary);
}

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/** `atob`, made as strict as the engine's decoder in "strict" mode: no stray bits before "=". */
export function base64ToBytesPortable(text: string): Uint8Array | undefined {
  const padding = paddingOf(text);
  const last = ALPHABET.indexOf(text.charAt(text.length - padding - 1));
  if (padding > 0 && (last & (padding === 1 ? 0b11 : 0b1111)) !== 0) return undefined;
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return undefined;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function paddingOf(text: string): number {
  return text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
}

export function bytesToBase64(bytes: Uint8Array): string {
  return engine.toBase64 ? engine.toBase64.call(bytes) : bytesToBase64Portable(bytes);
}

/**
 * The bytes of `text` when it is standard padded base64 and nothing else; undefined otherwise.
 * Both decoders skip white space and `atob` takes missing padding, so a text is taken only when
 * its length is a multiple of 4 and it decodes to exactly the bytes that length implies.
 */
export function base64ToBytes(text: string): Uint8Array | undefined {
  if (text.length % 4 !== 0) return undefined;
  let bytes: Uint8Array | undefined;
  if (engine.fromBase64) {
    try {
      bytes = engine.fromBase64(text, { lastChunkHandling: "strict" });
    } catch {
      return undefined;
    }
  } else {
    bytes = base64ToBytesPortable(text);
  }
  return bytes?.length === (text.length / 4) * 3 - paddingOf(text) ? bytes : undefined;
}
