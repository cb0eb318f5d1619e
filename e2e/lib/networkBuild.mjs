import path from "node:path";
import { pathToFileURL } from "node:url";
import { networkWebRoot } from "./networkEnv.mjs";
import { repoRoot } from "./paths.mjs";

const webDir = path.join(repoRoot, "apps", "client", "web");
const HOOKS = "/src/peers/networkTestHooks.ts";

/** Adds the network test hooks to the page as a second module script. */
function networkTestHooks() {
  return {
    name: "hushlane-network-test-hooks",
    transformIndexHtml: {
      order: "pre",
      handler: (html) =>
        html.replace("</body>", `  <script type="module" src="${HOOKS}"></script>\n  </body>`),
    },
  };
}

let built;

/**
 * Builds the page once per test file in Vite mode "e2e" with the network test hooks, into the
 * harness's cache. The shipped build (npm run build, mode "production") never contains them.
 */
export function buildNetworkPage() {
  built ??= (async () => {
    const vite = await import(
      pathToFileURL(path.join(webDir, "node_modules", "vite", "dist", "node", "index.js")).href
    );
    await vite.build({
      root: webDir,
      configFile: path.join(webDir, "vite.config.ts"),
      mode: "e2e",
      logLevel: "warn",
      build: { outDir: networkWebRoot, emptyOutDir: true },
      plugins: [networkTestHooks()],
    });
  })();
  return built;
}
