import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll } from "vitest";
import {
  NativeError,
  parseBridgeReply,
  requestText,
  type CommandArgs,
  type Invoke,
} from "../src/native/bridgeMessages";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");

/** The serve-mode program whose `--stdio` bridge the persistence tests talk to. */
export const serveBinary =
  process.env.HUSHLANE_SERVE_BIN ?? path.join(repoRoot, "build", "bin", "hushlane-serve");

/** A running native core with its own data directory. */
export interface NativeCore {
  invoke: Invoke;
  dataDir: string;
  /** Everything the process wrote to standard error (its start-up lines). */
  stderr(): string;
  /** Ends the process; the data directory stays until `dispose`. */
  stop(): Promise<void>;
  /** Kills the process at once (SIGKILL), as a crash would; calls from now on fail. */
  kill(): void;
  /** Ends the process and removes the data directory. */
  dispose(): Promise<void>;
}

/** A fresh data directory, in memory-backed storage where the machine has it. */
export async function freshDataDir(): Promise<string> {
  const base = existsSync("/dev/shm") ? "/dev/shm" : tmpdir();
  return mkdtemp(path.join(base, "hushlane-vitest-"));
}

/**
 * Starts `hushlane-serve --stdio` on a data directory (a fresh one unless given) and answers a
 * call wrapper that speaks the bridge's JSON lines to it.
 */
export async function startNativeCore(dataDir?: string): Promise<NativeCore> {
  if (!existsSync(serveBinary)) {
    throw new Error(`hushlane-serve not found at ${serveBinary} (set HUSHLANE_SERVE_BIN)`);
  }
  const dir = dataDir ?? (await freshDataDir());
  const child: ChildProcessWithoutNullStreams = spawn(serveBinary, ["--stdio", "--data-dir", dir], {
    stdio: ["pipe", "pipe", "pipe"],
  });
  let errors = "";
  child.stderr.setEncoding("utf8").on("data", (text: string) => (errors += text));
  const pending = new Map<number, { resolve(value: unknown): void; reject(error: Error): void }>();
  let nextId = 1;
  let ended = false;
  const failPending = (reason: string) => {
    ended = true;
    for (const [, call] of pending) call.reject(new NativeError(reason, ""));
    pending.clear();
  };
  const exited = new Promise<void>((resolve) => {
    child.once("exit", () => {
      failPending("native core exited");
      resolve();
    });
  });
  // A killed core can close its end before its exit is seen: a write then fails with EPIPE,
  // which fails the calls waiting on it instead of escaping as an uncaught error.
  child.stdin.on("error", (error) => {
    failPending(`native bridge closed: ${error.message}`);
  });
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = parseBridgeReply(line);
    if (!reply || typeof reply.id !== "number") return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.result);
    else call.reject(new NativeError(reply.error, ""));
  });

  const invoke: Invoke = <T>(name: string, args: CommandArgs = {}): Promise<T> => {
    if (ended || !child.stdin.writable) {
      return Promise.reject(new NativeError(`native bridge closed: ${name}`, name));
    }
    const id = nextId;
    nextId += 1;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, {
        resolve: (value) => {
          resolve(value as T);
        },
        reject,
      });
      child.stdin.write(`${requestText({ id, cmd: name, args })}\n`);
    });
  };

  const stop = async (): Promise<void> => {
    if (!ended) {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    }
  };
  // The core answers once its setup step has run; a first call proves it is up.
  await invoke("db_get_migration_version");
  return {
    invoke,
    dataDir: dir,
    stderr: () => errors,
    stop,
    kill: () => {
      child.kill("SIGKILL");
    },
    dispose: async () => {
      await stop();
      if (dataDir === undefined) await rm(dir, { recursive: true, force: true });
    },
  };
}

/** Creates an identity (a fast one: the derivation is the real one) and leaves it unlocked. */
export async function createIdentity(
  core: NativeCore,
  username = "alice",
  displayName = username,
): Promise<string> {
  await core.invoke("setup_identity", { username, password: "correct horse", displayName });
  const info = await core.invoke<{ public_key: string }>("get_identity_info");
  return info.public_key;
}

/** One native core per test file: started before the file's tests, removed after them. */
export function nativeCoreForFile(): { readonly core: NativeCore } {
  const holder: { core?: NativeCore } = {};
  beforeAll(async () => {
    holder.core = await startNativeCore();
  }, 30_000);
  afterAll(async () => {
    await holder.core?.dispose();
  });
  return {
    get core(): NativeCore {
      if (!holder.core) throw new Error("the native core has not started");
      return holder.core;
    },
  };
}
