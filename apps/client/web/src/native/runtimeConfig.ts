/**
 * The deployment values the native side serves beside the page as "runtime-config.json".
 * `bridgeUrl` is present only in serve mode.
 */
export interface RuntimeConfig {
  version: string;
  relayUrl: string;
  stunServer: string;
  ipLocationUrl: string;
  bridgeUrl?: string;
}

const REQUIRED_TEXTS = ["version", "relayUrl", "stunServer", "ipLocationUrl"] as const;

/** Checks the document's shape; undefined when a required text is missing or mistyped. */
export function parseRuntimeConfig(value: unknown): RuntimeConfig | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const doc = value as Record<string, unknown>;
  for (const key of REQUIRED_TEXTS) if (typeof doc[key] !== "string") return undefined;
  if (doc.bridgeUrl !== undefined && typeof doc.bridgeUrl !== "string") return undefined;
  return {
    version: doc.version as string,
    relayUrl: doc.relayUrl as string,
    stunServer: doc.stunServer as string,
    ipLocationUrl: doc.ipLocationUrl as string,
    ...(typeof doc.bridgeUrl === "string" ? { bridgeUrl: doc.bridgeUrl } : {}),
  };
}

export type FetchText = (url: string) => Promise<{ ok: boolean; json(): Promise<unknown> }>;

/**
 * A loader that fetches the document once and keeps it; a failed fetch is not kept, so the next
 * use tries again.
 */
export function createRuntimeConfigLoader(
  fetchDocument: FetchText,
  url: () => string,
): () => Promise<RuntimeConfig> {
  let loaded: Promise<RuntimeConfig> | undefined;
  return () => {
    loaded ??= (async () => {
      const response = await fetchDocument(url());
      if (!response.ok) throw new Error("runtime configuration unavailable");
      const config = parseRuntimeConfig(await response.json());
      if (!config) throw new Error("runtime configuration malformed");
      return config;
    })().catch((error: unknown) => {
      loaded = undefined;
      throw error;
    });
    return loaded;
  };
}

/** The page's runtime configuration, read from beside the page's own document. */
export const runtimeConfig = createRuntimeConfigLoader(
  (url) => fetch(url, { cache: "no-store" }),
  () => new URL("runtime-config.json", document.baseURI).href,
);
