import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { onCleanup, trackChild } from "./cleanup.mjs";
import { serveBinary, webRoot } from "./paths.mjs";

const OPEN_LINE = /^hushlane-serve: open (http:\/\/127\.0\.0\.1:(\d+)\/)#token=([0-9a-f]{64})$/;
const START_TIMEOUT_MS = 20_000;

/** A fresh, empty data directory, removed after the test. */
export async function freshDataDir(label = "user") {
  const dir = await mkdtemp(path.join(tmpdir(), `hushlane-e2e-${label}-`));
  onCleanup(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

/**
 * Starts one hushlane-serve on a port it chooses and waits for the line that names the address to
 * open. Resolves with { url (with the token fragment), origin, port, token, dataDir, output(),
 * stop() }.
 */
export async function startServe(dataDir) {
  if (!existsSync(serveBinary)) throw new Error(`hushlane-serve not found at ${serveBinary}`);
  if (!existsSync(path.join(webRoot, "index.html"))) {
    throw new Error(`the page is not built: ${webRoot}/index.html is missing`);
  }
  const child = spawn(serveBinary, ["--port", "0", "--data-dir", dataDir, "--web-root", webRoot], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  trackChild(child);
  onCleanup(() => stopProcess(child));

  let output = "";
  child.stderr.setEncoding("utf8").on("data", (text) => (output += text));
  return await new Promise((resolve, reject) => {
    let pending = "";
    const timer = setTimeout(() => {
      reject(
        new Error(`hushlane-serve printed no address within ${START_TIMEOUT_MS} ms:\n${output}`),
      );
    }, START_TIMEOUT_MS);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`hushlane-serve exited (${code ?? signal}) before serving:\n${output}`));
    });
    child.stdout.setEncoding("utf8").on("data", (text) => {
      output += text;
      pending += text;
      const lines = pending.split("\n");
      pending = lines.pop() ?? "";
      for (const line of lines) {
        const match = OPEN_LINE.exec(line.trim());
        if (!match) continue;
        clearTimeout(timer);
        const [, origin, port, token] = match;
        resolve({
          url: `${origin}#token=${token}`,
          origin: origin.replace(/\/$/, ""),
          port: Number(port),
          token,
          dataDir,
          output: () => output,
          stop: () => stopProcess(child),
        });
      }
    });
  });
}

/** SIGTERM, then SIGKILL if the process has not ended within 3 s. */
export async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
  await ended;
  clearTimeout(timer);
}
