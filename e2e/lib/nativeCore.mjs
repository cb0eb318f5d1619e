// A native core reached over `hushlane-serve --stdio`, without a page: a test prepares a data
// directory with the core's own commands (an identity, a stored history) before its pages start.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { onCleanup, trackChild } from "./cleanup.mjs";
import { serveBinary } from "./paths.mjs";
import { stopProcess } from "./processes.mjs";

/**
 * Starts the core on `dataDir` and resolves once it answers. Resolves with { invoke(cmd, args),
 * stop() }; `invoke` rejects with the command's failure text. Stopped at clean-up at the latest.
 */
export async function startNativeCore(dataDir) {
  const child = spawn(serveBinary, ["--stdio", "--data-dir", dataDir], {
    stdio: ["pipe", "pipe", "pipe"],
  });
  trackChild(child);
  let errors = "";
  child.stderr.setEncoding("utf8").on("data", (text) => (errors += text));
  const pending = new Map();
  let nextId = 1;
  const failAll = (why) => {
    for (const call of pending.values()) call.reject(new Error(`${why}\n${errors}`));
    pending.clear();
  };
  child.once("exit", () => failAll("the native core exited"));
  child.stdin.on("error", (error) => failAll(`the native bridge closed: ${error.message}`));
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = JSON.parse(line);
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.result);
    else call.reject(new Error(`${reply.error}`));
  });
  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.stdin.end();
    const timer = setTimeout(() => void stopProcess(child), 5000);
    await ended;
    clearTimeout(timer);
  };
  onCleanup(stop);
  await invoke("db_get_migration_version");
  return { invoke, stop };
}
