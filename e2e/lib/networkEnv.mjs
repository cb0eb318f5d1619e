/**
 * Imported first by the network tests: points the shared harness at the end-to-end build of the
 * page (which exposes the network API to the test) before lib/paths.mjs reads its settings.
 */
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

/**
 * Where the end-to-end build of the page goes: the harness's cache, outside the web sources (so
 * their lint and format checks never see it) and ignored by git.
 */
export const networkWebRoot =
  process.env.HUSHLANE_NETWORK_WEB_ROOT ?? path.join(root, "e2e", ".cache", "web-network");

process.env.HUSHLANE_WEB_ROOT = networkWebRoot;
