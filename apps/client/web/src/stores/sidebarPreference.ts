import { readLocal, writeLocal, type KeyValueStorage } from "../base/localSettings";

export const SIDEBAR_KEY = "hushlane:sidebar";

/** Whether the sidebar is open: true unless the stored text is exactly "false". */
export function readSidebarOpen(storage?: KeyValueStorage): boolean {
  return readLocal(SIDEBAR_KEY, storage) !== "false";
}

/** Stores "true" or "false"; a storage failure is ignored. */
export function writeSidebarOpen(open: boolean, storage?: KeyValueStorage): void {
  writeLocal(SIDEBAR_KEY, open ? "true" : "false", storage);
}
