import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { onCleanup } from "./cleanup.mjs";
import { buildDir } from "./paths.mjs";
import { startProgram, stopProcess } from "./processes.mjs";

const relayBinary =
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
  const { match, child, output } = await startProgram(
    relayBinary,
    ["--listen", `127.0.0.1:${port}`, "--log-level", "debug", ...args],
    { pattern: LISTENING, what: "hushlane-relay", timeoutMs: START_TIMEOUT_MS },
  );
  return {
    port: Number(match[1]),
    url: match[2],
    process: child,
    output,
    stop: () => stopProcess(child),
  };
}
