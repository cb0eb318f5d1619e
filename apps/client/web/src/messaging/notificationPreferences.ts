import { readLocal, writeLocal, type KeyValueStorage } from "../base/localSettings";

export const NOTIFICATIONS_KEY = "hushlane:notifications";
export const SOUNDS_KEY = "hushlane:sounds";
export const BOT_AUTO_APPROVE_KEY = "hushlane:bot-auto-approve";

/** Desktop notifications are on unless the stored text is "false". */
export function notificationsEnabled(storage?: KeyValueStorage): boolean {
  return readLocal(NOTIFICATIONS_KEY, storage) !== "false";
}

/** The notification sound is on unless the stored text is "false". */
export function soundsEnabled(storage?: KeyValueStorage): boolean {
  return readLocal(SOUNDS_KEY, storage) !== "false";
}

/** Stores the desktop-notification switch. */
export function setNotificationsEnabled(enabled: boolean, storage?: KeyValueStorage): void {
  writeLocal(NOTIFICATIONS_KEY, String(enabled), storage);
}

/** Stores the notification-sound switch. */
export function setSoundsEnabled(enabled: boolean, storage?: KeyValueStorage): void {
  writeLocal(SOUNDS_KEY, String(enabled), storage);
}

/** Contact requests from bots are accepted automatically only when the text is exactly "true". */
export function botAutoApproveEnabled(storage?: KeyValueStorage): boolean {
  return readLocal(BOT_AUTO_APPROVE_KEY, storage) === "true";
}
