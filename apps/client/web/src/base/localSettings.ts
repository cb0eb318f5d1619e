/**
 * Guarded access to the web view's local storage. Reading never throws (a failing or missing
 * storage reads as absent); writing never throws (a failure is ignored).
 */
export type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

/** The page's local storage, or undefined when the environment has none or refuses access. */
export function browserStorage(): KeyValueStorage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function readLocal(key: string, storage = browserStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string, storage = browserStorage()): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // A full or disabled storage only loses the preference.
  }
}

/** Removes a key; a storage that cannot remove, or fails, keeps it. */
export function removeLocal(
  key: string,
  storage: (KeyValueStorage & Partial<Pick<Storage, "removeItem">>) | undefined = browserStorage(),
): void {
  try {
    storage?.removeItem?.(key);
  } catch {
    // A failing storage only keeps the old preference.
  }
}
