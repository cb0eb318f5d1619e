/** The value checks every received peer message is held to. Each takes any JSON value. */

const KEY_HEX = /^[0-9a-fA-F]{64}$/;

/** 64 hexadecimal digits in either case: a peer ID, an X25519 public key or a group key. */
export function isKeyHex(value: unknown): value is string {
  return typeof value === "string" && KEY_HEX.test(value);
}

const SIGNATURE_HEX = /^[0-9a-fA-F]{128}$/;

/** 128 hexadecimal digits in either case: an Ed25519 signature. */
export function isSignatureHex(value: unknown): value is string {
  return typeof value === "string" && SIGNATURE_HEX.test(value);
}

export function isNonEmpty(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function isInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value);
}

/** An array of at most `max` entries, each a string. */
export function isIdList(value: unknown, max: number): value is string[] {
  return (
    Array.isArray(value) &&
    value.length <= max &&
    (value as unknown[]).every((entry) => typeof entry === "string")
  );
}

/** A JSON object (not null, not an array), readable by member name. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Length of a text in UTF-8 bytes, without encoding it (a lone surrogate counts as U+FFFD). */
export function utf8ByteLength(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

const encoder = new TextEncoder();
let scratch = new Uint8Array(0);

/**
 * Whether `text` takes more than `limit` UTF-8 bytes. Texts that cannot pass the limit (at most 3
 * bytes per UTF-16 unit) are answered from their length; others are encoded natively into a
 * reused buffer of `limit` bytes, which stops short exactly when the text does not fit.
 */
export function exceedsUtf8Bytes(text: string, limit: number): boolean {
  if (text.length > limit) return true;
  if (text.length * 3 <= limit) return false;
  if (scratch.length < limit) scratch = new Uint8Array(limit);
  return encoder.encodeInto(text, scratch.subarray(0, limit)).read < text.length;
}
