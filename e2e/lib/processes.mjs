import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { onCleanup, trackChild } from "./cleanup.mjs";

/**
 * Starts one of our programs for the test (stopped at clean-up, killed if the runner dies) and
 * waits for the first line of its standard output that matches `pattern`. Resolves with
 * { match, child, output() }; fails with everything the program printed when it exits first or
 * prints no such line within `timeoutMs`.
 */
export async function startProgram(binary, args, { pattern, what, timeoutMs, env }) {
  if (!existsSync(binary)) throw new Error(`${what} not found at ${binary}`);
  const child = spawn(binary, args, {
    stdio: ["ignore", "pipe", "pipe"],
    ...(env ? { env: { ...process.env, ...env } } : {}),
  });
  trackChild(child);
  onCleanup(() => stopProcess(child));
  let output = "";
  child.stderr.setEncoding("utf8").on("data", (text) => (output += text));
  const match = await new Promise((resolve, reject) => {
    let pending = "";
    const timer = setTimeout(() => {
      reject(new Error(`${what} printed no start line within ${timeoutMs} ms:\n${output}`));
    }, timeoutMs);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited (${code ?? signal}) before starting:\n${output}`));
    });
    child.stdout.setEncoding("utf8").on("data", (text) => {
      output += text;
      pending += text;
      const lines = pending.split("\n");
      pending = lines.pop() ?? "";
      for (const line of lines) {
        const found = pattern.exec(line.trim());
        if (!found) continue;
        clearTimeout(timer);
        resolve(found);
      }
    });
  });
  return { match, child, output: () => output };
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

/** Polls `read` until `accept` holds for its value; fails with the last value after `timeoutMs`. */
export async function waitUntil(read, accept, { timeoutMs = 20_000, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await read();
    if (accept(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`timed out waiting for ${what}; last value: ${JSON.stringify(last)}`);
}
