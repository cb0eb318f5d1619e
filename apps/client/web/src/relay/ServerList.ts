import { log } from "../base/logger";
import { browserStorage } from "../base/localSettings";
import { isPrivateServerUrl, normalizeServerUrl } from "./serverUrl";

export const KNOWN_SERVERS_KEY = "hushlane:known-servers";
export const PREFERRED_SERVER_KEY = "hushlane:preferred-server";
/** At most this many known nodes, the default node included. */
export const MAX_KNOWN_SERVERS = 50;

export type ServerListStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/**
 * The relay nodes this client knows, kept in local storage, and the one the user prefers. The
 * default node is never stored; it is put first whenever the list is read. The list only grows
 * (up to 50 entries) until the user resets it.
 */
export class ServerList {
  private readonly defaultNode: string | null;

  constructor(
    defaultUrl: string,
    private readonly storage: ServerListStorage | undefined = browserStorage() as
      ServerListStorage | undefined,
  ) {
    this.defaultNode = normalizeServerUrl(defaultUrl);
  }

  /** The default node, then the stored public nodes in stored order. */
  getKnownServers(): string[] {
    const list = this.defaultNode === null ? [] : [this.defaultNode];
    const seen = new Set(list);
    for (const entry of this.readStored()) {
      if (typeof entry !== "string") continue;
      const url = normalizeServerUrl(entry);
      if (url === null || isPrivateServerUrl(url) || seen.has(url)) continue;
      seen.add(url);
      list.push(url);
    }
    return list;
  }

  /** Appends the new public addresses among `urls` while the list holds fewer than 50. */
  mergeKnownServers(urls: readonly string[]): void {
    const list = this.getKnownServers();
    const seen = new Set(list);
    let appended = false;
    for (const candidate of urls) {
      if (list.length >= MAX_KNOWN_SERVERS) break;
      const url = normalizeServerUrl(candidate);
      if (url === null || isPrivateServerUrl(url) || seen.has(url)) continue;
      seen.add(url);
      list.push(url);
      appended = true;
    }
    if (!appended) return;
    const stored = this.defaultNode === null ? list : list.slice(1);
    this.write(KNOWN_SERVERS_KEY, JSON.stringify(stored));
    log.discovery.info(`known servers: ${list.length} total`);
  }

  /** "Reset to primary": only the default node remains. */
  clearKnownServers(): void {
    this.remove(KNOWN_SERVERS_KEY);
  }

  getPreferredServer(): string | null {
    try {
      return this.storage?.getItem(PREFERRED_SERVER_KEY) ?? null;
    } catch {
      return null;
    }
  }

  setPreferredServer(url: string): void {
    const normalized = normalizeServerUrl(url);
    if (normalized === null) {
      log.discovery.warn("invalid preferred server url");
      return;
    }
    this.write(PREFERRED_SERVER_KEY, normalized);
  }

  /** "Clear preference". */
  clearPreferredServer(): void {
    this.remove(PREFERRED_SERVER_KEY);
  }

  private readStored(): unknown[] {
    try {
      const parsed: unknown = JSON.parse(this.storage?.getItem(KNOWN_SERVERS_KEY) ?? "[]");
      return Array.isArray(parsed) ? (parsed as unknown[]) : [];
    } catch {
      return [];
    }
  }

  private write(key: string, value: string): void {
    try {
      this.storage?.setItem(key, value);
    } catch {
      // A full or disabled storage only loses the change.
    }
  }

  private remove(key: string): void {
    try {
      this.storage?.removeItem(key);
    } catch {
      // Nothing to keep when the storage refuses access.
    }
  }
}
