/** Longest relay address accepted, in characters. */
export const MAX_SERVER_URL_LENGTH = 256;

/** Parses a relay address by reading ws as http (and so wss as https); undefined when it fails. */
function parseRelayAddress(text: string): URL | undefined {
  try {
    return new URL(text.replace(/^ws/, "http"));
  } catch {
    return undefined;
  }
}

/**
 * A usable relay address: text of at most 256 characters beginning with "ws://" or "wss://"
 * (lower case) with a non-empty host name.
 */
export function isValidServerUrl(value: unknown): value is string {
  if (typeof value !== "string" || value.length > MAX_SERVER_URL_LENGTH) return false;
  if (!value.startsWith("ws://") && !value.startsWith("wss://")) return false;
  const url = parseRelayAddress(value);
  return url !== undefined && url.hostname.length > 0;
}

/**
 * The address's normal form: scheme, "://", lower-case host and the port unless it is the
 * scheme's default; path, query and credentials dropped. Null for an invalid address.
 */
export function normalizeServerUrl(text: string): string | null {
  if (!isValidServerUrl(text)) return null;
  const url = parseRelayAddress(text);
  if (!url) return null;
  const scheme = text.startsWith("wss://") ? "wss" : "ws";
  // The parser already lower-cases the host and drops the port 80/443 of http/https.
  return `${scheme}://${url.host}`;
}

/** Loopback and private-network hosts, which are never learned from others. */
export function isPrivateServerUrl(text: string): boolean {
  const url = parseRelayAddress(text);
  if (!url) return false;
  const host = url.hostname.toLowerCase();
  if (host === "localhost" || host === "127.0.0.1" || host === "[::1]") return true;
  if (host.startsWith("192.168.") || host.startsWith("10.")) return true;
  const match = /^172\.(\d+)\./.exec(host);
  if (!match) return false;
  const second = Number(match[1]);
  return second >= 16 && second <= 31;
}
