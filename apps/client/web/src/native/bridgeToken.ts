/**
 * The loopback bridge's token. Serve mode prints an address whose fragment carries it
 * ("#token=<64 hex>"); the page keeps it in session storage for the tab's life and takes it out of
 * the address bar, so it is neither shown nor carried into bookmarks or later navigations.
 */
export const BRIDGE_TOKEN_KEY = "hushlane:bridge-token";

const TOKEN_PATTERN = /^[0-9a-f]{64}$/i;

/** The token of a tab whose session storage refuses it; it then lasts until the next reload. */
let memoryToken: string | null = null;

export type SessionStore = Pick<Storage, "getItem" | "setItem">;

export interface AddressBar {
  location: Pick<Location, "hash" | "pathname" | "search">;
  history: Pick<History, "replaceState" | "state">;
}

function sessionStore(): SessionStore | undefined {
  try {
    return typeof sessionStorage === "undefined" ? undefined : sessionStorage;
  } catch {
    return undefined;
  }
}

/**
 * Moves a token found in the address's fragment into session storage and clears the fragment.
 * A fragment token that is not 64 hexadecimal characters is dropped and not stored.
 */
export function adoptBridgeToken(address: AddressBar, storage = sessionStore()): void {
  const fragment = new URLSearchParams(address.location.hash.replace(/^#/, ""));
  const token = fragment.get("token");
  if (token === null) return;
  if (TOKEN_PATTERN.test(token)) {
    const adopted = token.toLowerCase();
    try {
      if (!storage) throw new Error("no session storage");
      storage.setItem(BRIDGE_TOKEN_KEY, adopted);
    } catch {
      memoryToken = adopted;
    }
  }
  const { pathname, search } = address.location;
  address.history.replaceState(address.history.state, "", `${pathname}${search}`);
}

/** The token this tab holds, if any. */
export function bridgeToken(storage = sessionStore()): string | null {
  try {
    const stored = storage?.getItem(BRIDGE_TOKEN_KEY) ?? null;
    if (stored !== null && TOKEN_PATTERN.test(stored)) return stored;
  } catch {
    // Fall through to the token kept in memory.
  }
  return memoryToken;
}
