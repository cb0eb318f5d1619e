import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { onCleanup, trackChild } from "./cleanup.mjs";
import { buildDir } from "./paths.mjs";
import { stopProcess } from "./serve.mjs";

export const relayBinary =
  process.env.HUSHLANE_RELAY_BIN ?? path.join(buildDir, "bin", "hushlane-relay");

const LISTENING = /^hushlane-relay listening on port (\d+) as (\S+)$/;
const START_TIMEOUT_MS = 15_000;

/** A federation secret file shared by the nodes of one test (removed afterwards). */
export async function federationSecret() {
  const dir = await mkdtemp(path.join(tmpdir(), "hushlane-e2e-federation-"));
  onCleanup(() => rm(dir, { recursive: true, force: true }));
  const file = path.join(dir, "secret");
  await writeFile(file, "e2e federation secret, 32 bytes!", { mode: 0o600 });
  return file;
}

/**
 * Starts one relay node on 127.0.0.1 (port 0 picks one) and waits for its listening line.
 * Resolves with { port, url, process, output(), stop() }.
 */
export async function startRelay({ port = 0, args = [] } = {}) {
  if (!existsSync(relayBinary)) throw new Error(`hushlane-relay not found at ${relayBinary}`);
  const child = spawn(
    relayBinary,
    ["--listen", `127.0.0.1:${port}`, "--log-level", "debug", ...args],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  trackChild(child);
  onCleanup(() => stopProcess(child));
  let output = "";
  child.stderr.setEncoding("utf8").on("data", (text) => (output += text));
  return await new Promise((resolve, reject) => {
    let pending = "";
    const timer = setTimeout(() => {
      reject(new Error(`hushlane-relay did not listen within ${START_TIMEOUT_MS} ms:\n${output}`));
    }, START_TIMEOUT_MS);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`hushlane-relay exited (${code ?? signal}) before listening:\n${output}`));
    });
    child.stdout.setEncoding("utf8").on("data", (text) => {
      output += text;
      pending += text;
      const lines = pending.split("\n");
      pending = lines.pop() ?? "";
      for (const line of lines) {
        const match = LISTENING.exec(line.trim());
        if (!match) continue;
        clearTimeout(timer);
        resolve({
          port: Number(match[1]),
          url: match[2],
          process: child,
          output: () => output,
          stop: () => stopProcess(child),
        });
      }
    });
  });
}
