import type { Invoke } from "../native/bridgeMessages";
import { invoke as defaultInvoke } from "../native/invoke";

/** A newer release the update plug-in offers; `version` names it. */
export interface AvailableUpdate {
  version: string;
}

/**
 * The shell's update plug-in and the restart that follows an install. `check` answers the offered
 * update or null when there is none; every failure rejects with the plug-in's failure text.
 */
export interface UpdatePlugin {
  check(): Promise<AvailableUpdate | null>;
  downloadAndInstall(update: AvailableUpdate): Promise<void>;
  restart(): Promise<void>;
}

/** The plug-in behind `plugin:updater|check`, `plugin:updater|download_and_install {version}`. */
export function updatePlugin(invoke: Invoke = defaultInvoke): UpdatePlugin {
  return {
    async check() {
      const answer = await invoke("plugin:updater|check");
      if (answer === null || answer === undefined) return null;
      const version = (answer as { version?: unknown }).version;
      if (typeof answer !== "object" || typeof version !== "string" || version === "") {
        throw new Error("the update check answered no version");
      }
      return { version };
    },
    async downloadAndInstall(update) {
      await invoke("plugin:updater|download_and_install", { version: update.version });
    },
    async restart() {
      await invoke("plugin:process|restart");
    },
  };
}

/** Downloads and installs the update, then restarts the application into it. */
export async function installAndRestart(plugin: UpdatePlugin, update: AvailableUpdate) {
  await plugin.downloadAndInstall(update);
  await plugin.restart();
}

/**
 * "Download and install" of the settings screen: asks for the update again; none answers
 * "up-to-date", one is downloaded, installed and followed by a restart ("restarting").
 */
export async function installLatest(plugin: UpdatePlugin): Promise<"up-to-date" | "restarting"> {
  const update = await plugin.check();
  if (!update) return "up-to-date";
  await installAndRestart(plugin, update);
  return "restarting";
}
