#!/usr/bin/env node
// The network globe under load, in headless Chromium drawing WebGL with its software renderer
// (SwiftShader): the client's globe renderer and scene on a page of their own, fed a made-up map
// of N nodes and P peers (default 20 and 1000; --small adds a run with 2 nodes and 10 peers for
// comparison). Per map: frames per second over --seconds (after 3 s to settle: texture loaded,
// flight over), the page's JS heap in use and its DOM node count (Chromium's own metrics), and
// the time from opening the page until the map is handed to the renderer.
// Usage: node bench/globe_bench.mjs [--nodes N] [--peers P] [--seconds S] [--small]
// Needs: apps/client/web/node_modules (the page is built with the client's Vite) and the e2e
// node_modules (Playwright). Prints figures.
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parseArgs } from "node:util";
import { launchBrowser } from "../e2e/lib/browser.mjs";
import { cleanupAll } from "../e2e/lib/cleanup.mjs";

const { values } = parseArgs({
  options: {
    nodes: { type: "string", default: "20" },
    peers: { type: "string", default: "1000" },
    seconds: { type: "string", default: "10" },
    small: { type: "boolean", default: false },
  },
});
const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.join(here, "..", "apps", "client", "web");

async function buildPage(outDir) {
  const vite = await import(
    pathToFileURL(
      path.join(webDir, "node_modules", "vite", "dist", "node", "index.js"),
    ).href
  );
  await vite.build({
    configFile: path.join(webDir, "vite.config.ts"),
    root: path.join(here, "globe_page"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, chunkSizeWarningLimit: 4096 },
  });
}

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".jpg": "image/jpeg",
};

function serve(root) {
  const server = createServer(async (request, response) => {
    const name = new URL(request.url, "http://x").pathname;
    const file = path.join(
      root,
      name === "/" ? "index.html" : path.normalize(name),
    );
    if (!file.startsWith(root)) return response.writeHead(404).end();
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve(server)),
  );
}

async function measure(browser, base, nodes, peers) {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1000, height: 720 });
  const cdp = await browser.newCDPSession(page);
  await cdp.send("Performance.enable");
  const opened = performance.now();
  await page.goto(`${base}/?nodes=${nodes}&peers=${peers}`);
  await page.waitForFunction(() => window.__globeReady === true, null, {
    timeout: 120_000,
  });
  const shownMs = performance.now() - opened;
  await page.waitForTimeout(3000);
  const ms = Number(values.seconds) * 1000;
  const frames = await page.evaluate((time) => window.__countFrames(time), ms);
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
  const markers = await page.locator(".globe-marker").count();
  await page.close();
  return {
    nodes,
    peers,
    shownMs: Math.round(shownMs),
    fps: +(frames / (ms / 1000)).toFixed(1),
    heapMiB: +(metric("JSHeapUsedSize") / 2 ** 20).toFixed(1),
    domNodes: metric("Nodes"),
    markerElements: markers,
  };
}

const outDir = await mkdtemp(path.join(tmpdir(), "hushlane-globe-bench-"));
let server;
try {
  await buildPage(outDir);
  server = await serve(outDir);
  const browser = await launchBrowser({ webgl: true });
  const base = `http://127.0.0.1:${server.address().port}`;
  const runs = [[Number(values.nodes), Number(values.peers)]];
  if (values.small) runs.unshift([2, 10]);
  for (const [nodes, peers] of runs) {
    console.log(JSON.stringify(await measure(browser, base, nodes, peers)));
  }
} finally {
  await cleanupAll();
  server?.close();
  await rm(outDir, { recursive: true, force: true });
}
