import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { onCleanup } from "./cleanup.mjs";
import { serveBinary, webRoot as builtPage } from "./paths.mjs";
import { startProgram, stopProcess } from "./processes.mjs";

export const OPEN_LINE =
  /^hushlane-serve: open (http:\/\/127\.0\.0\.1:(\d+)\/)#token=([0-9a-f]{64})$/;
const START_TIMEOUT_MS = 20_000;

/** A fresh, empty data directory, removed after the test. */
export async function freshDataDir(label = "user") {
  const dir = await mkdtemp(path.join(tmpdir(), `hushlane-e2e-${label}-`));
  onCleanup(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

/**
 * Starts one hushlane-serve and waits for the line that names the address to open. Options:
 * `binary` (the build's program by default); `webRoot` (the built page by default, null for the
 * program's own) with the `entry` document it must hold; `relayUrl` for the runtime
 * configuration's relay node; `env` for more environment variables; and `port` (0, the default,
 * lets it choose; a restart on the port it had keeps the page's origin and so its local storage).
 * Resolves with { url (the entry document with the token fragment), origin, port, token, dataDir,
 * pid, output(), stop(), crash(signal) }; crash() ends the program with SIGKILL, as a power cut
 * would (no chance to note anything), or with the fatal `signal` given (e.g. "SIGSEGV", as a fault
 * of its own would), and resolves once it is gone.
 */
export async function startServe(
  dataDir,
  {
    binary = serveBinary,
    webRoot = builtPage,
    entry = "",
    relayUrl,
    env = {},
    port: wantedPort = 0,
  } = {},
) {
  if (webRoot !== null && !existsSync(path.join(webRoot, entry || "index.html"))) {
    throw new Error(`the page is not built: ${webRoot}/${entry || "index.html"} is missing`);
  }
  const { match, child, output } = await startProgram(
    binary,
    [
      "--port",
      String(wantedPort),
      "--data-dir",
      dataDir,
      ...(webRoot === null ? [] : ["--web-root", webRoot]),
    ],
    {
      pattern: OPEN_LINE,
      what: "hushlane-serve",
      timeoutMs: START_TIMEOUT_MS,
      env: { ...env, ...(relayUrl ? { HUSHLANE_RELAY_URL: relayUrl } : {}) },
    },
  );
  const [, origin, port, token] = match;
  return {
    url: `${origin}${entry}#token=${token}`,
    origin: origin.replace(/\/$/, ""),
    port: Number(port),
    token,
    dataDir,
    pid: child.pid,
    output,
    stop: () => stopProcess(child),
    crash: (signal = "SIGKILL") =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once("exit", resolve);
        child.kill(signal);
      }),
  };
}
