const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

/**
 * Whether `data` is standard padded base64 of exactly `bytes` bytes. Checked on the text alone,
 * without decoding, before a chunk is written.
 */
export function isChunkOfLength(data: string, bytes: number): boolean {
  if (data.length !== base64Length(bytes) || !BASE64.test(data)) return false;
  const padding = bytes % 3 === 0 ? 0 : 3 - (bytes % 3);
  return data.endsWith("=".repeat(padding)) && !data.slice(0, data.length - padding).includes("=");
}

/** The length of the padded base64 text of `bytes` bytes. */
export function base64Length(bytes: number): number {
  return 4 * Math.ceil(bytes / 3);
}
