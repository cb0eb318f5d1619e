import { appVersion } from "../native/appVersion";
import { invoke } from "../native/invoke";
import { CrashStore } from "./crashStore";
import { log } from "../base/logger";

/** The page's one crash store. */
export const crashReports = new CrashStore({
  invoke,
  log: log.db,
  now: () => Date.now(),
  userAgent: () => (typeof navigator === "undefined" ? "" : navigator.userAgent),
  appVersion,
});
