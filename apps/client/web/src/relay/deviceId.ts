import { readLocal, writeLocal, type KeyValueStorage } from "../base/localSettings";

export const DEVICE_ID_KEY = "hushlane:device-id";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** The ID of a page whose storage refuses it; it then lasts as long as the page. */
let unstoredId: string | undefined;

/**
 * This installation's device ID: a random version-4 UUID made on first use and kept under
 * "hushlane:device-id", so that a relay tells apart devices sharing one identity.
 */
export function deviceId(
  storage?: KeyValueStorage,
  randomUUID: () => string = () => crypto.randomUUID(),
): string {
  const stored = readLocal(DEVICE_ID_KEY, storage);
  if (stored !== null && UUID.test(stored)) return stored;
  const created = unstoredId ?? randomUUID();
  writeLocal(DEVICE_ID_KEY, created, storage);
  if (readLocal(DEVICE_ID_KEY, storage) !== created) unstoredId = created;
  return created;
}
