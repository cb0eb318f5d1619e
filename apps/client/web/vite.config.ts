import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The packaged defaults of the native core; the development server hands them to the page the way
// the desktop shell and serve mode do (without a bridge URL: in development the page runs inside
// the desktop window, whose bridge is QWebChannel).
const nativeDefaults = fileURLToPath(new URL("../native/config/defaults.json", import.meta.url));
// The version is the build's (CMake checks that package.json states the same one).
const packageVersion = (
  JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as {
    version: string;
  }
).version;

// The globe's Earth texture ships with the page: three-globe's blue-marble photograph, emitted by
// the build as one of the page's own assets (its package exports do not name the image).
const earthTexture = join(
  dirname(createRequire(import.meta.url).resolve("three-globe")),
  "../example/img/earth-blue-marble.jpg",
);

function developmentRuntimeConfig(): Plugin {
  return {
    name: "hushlane-dev-runtime-config",
    configureServer(server) {
      server.middlewares.use("/runtime-config.json", (_req, res) => {
        let config: Record<string, unknown>;
        try {
          config = JSON.parse(readFileSync(nativeDefaults, "utf8")) as Record<string, unknown>;
          config.version = packageVersion;
        } catch {
          res.statusCode = 404;
          res.end();
          return;
        }
        const overrides: [string, string | undefined][] = [
          ["relayUrl", process.env.HUSHLANE_RELAY_URL],
          ["stunServer", process.env.HUSHLANE_STUN_SERVER],
          ["ipLocationUrl", process.env.HUSHLANE_IP_LOCATION_URL],
        ];
        for (const [key, value] of overrides) if (value) config[key] = value;
        res.setHeader("Content-Type", "application/json");
        res.end(JSON.stringify(config));
      });
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [react(), developmentRuntimeConfig()],
  resolve: { alias: [{ find: /^globe-earth-texture$/, replacement: earthTexture }] },
  server: { port: 1338, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "dist", emptyOutDir: true, sourcemap: false },
  test: {
    include: ["tests/**/*.test.{ts,tsx}"],
    environment: "node",
    restoreMocks: true,
  },
});
