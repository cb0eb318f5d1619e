import { runtimeConfig, type RuntimeConfig } from "./runtimeConfig";

let known = "";

/**
 * The application version, as the native core reports it in the runtime configuration: the page
 * has no version of its own, so it always shows the one of the core serving it. Empty until
 * `loadAppVersion` has read it (or when the configuration could not be read).
 */
export function appVersion(): string {
  return known;
}

/** Reads the core's version; the page calls it once before it first renders. */
export async function loadAppVersion(
  load: () => Promise<RuntimeConfig> = runtimeConfig,
): Promise<void> {
  try {
    known = (await load()).version;
  } catch {
    known = "";
  }
}
