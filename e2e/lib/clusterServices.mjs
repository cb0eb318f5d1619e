// Outside services the cluster tests start as their own children: a redis-server and a coturn
// turnserver, each on a free loopback port, without persistence, daemon mode or system files.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createSocket } from "node:dgram";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { onCleanup } from "./cleanup.mjs";
import { startProgram } from "./processes.mjs";

/** The absolute path of a program on PATH, or null when it is not installed. */
export function findProgram(name) {
  try {
    return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim() || null;
  } catch {
    return null;
  }
}

/** A TCP port on 127.0.0.1 that is free now (and, for `udp`, free for UDP too). */
export async function freeLoopbackPort({ udp = false } = {}) {
  for (;;) {
    const port = await new Promise((resolve, reject) => {
      const server = createServer();
      server.once("error", reject);
      server.listen(0, "127.0.0.1", () => {
        const { port: chosen } = server.address();
        server.close(() => resolve(chosen));
      });
    });
    if (!udp) return port;
    const udpFree = await new Promise((resolve) => {
      const socket = createSocket("udp4");
      socket.once("error", () => resolve(false));
      socket.bind(port, "127.0.0.1", () => socket.close(() => resolve(true)));
    });
    if (udpFree) return port;
  }
}

async function privateDir(prefix) {
  const dir = await mkdtemp(path.join(tmpdir(), prefix));
  onCleanup(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

/**
 * Starts redis-server (found on PATH) on a free loopback port without persistence; resolves
 * with { url, port, stop() }. Stopped at clean-up.
 */
export async function startRedis(program) {
  const port = await freeLoopbackPort();
  const { child } = await startProgram(
    program,
    ["--port", String(port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"],
    { pattern: /Ready to accept connections/, what: "redis-server", timeoutMs: 15_000 },
  );
  return { url: `redis://127.0.0.1:${port}`, port, process: child };
}

/**
 * A TURN shared secret in a file of its own (mode 0600), as a node's --turn-secret-file and
 * coturn's static-auth-secret take it.
 */
export async function turnSecretFile() {
  const dir = await privateDir("hushlane-e2e-turn-secret-");
  const secret = randomBytes(32).toString("base64");
  const file = path.join(dir, "turn.secret");
  await writeFile(file, secret, { mode: 0o600 });
  return { file, secret };
}

/**
 * Starts coturn (found on PATH) on a free loopback port in shared-secret mode ("TURN REST API"),
 * relaying on 127.0.0.1 only. The secret goes in through a private configuration file, never on
 * the command line. Resolves with { port, url ("turn:127.0.0.1:PORT"), output() }.
 */
export async function startTurn(program, secret) {
  const dir = await privateDir("hushlane-e2e-turn-");
  const port = await freeLoopbackPort({ udp: true });
  const config = path.join(dir, "turnserver.conf");
  await writeFile(
    config,
    [
      "listening-ip=127.0.0.1",
      `listening-port=${port}`,
      "relay-ip=127.0.0.1",
      // Both browsers are on this machine: their relayed addresses are loopback ones.
      "allow-loopback-peers",
      "use-auth-secret",
      `static-auth-secret=${secret}`,
      "realm=hushlane.test",
      "no-tls",
      "no-dtls",
      "no-cli",
      "no-tcp-relay",
      `userdb=${path.join(dir, "turndb")}`,
      `pidfile=${path.join(dir, "turnserver.pid")}`,
      "log-file=stdout",
      "simple-log",
      "verbose",
      "",
    ].join("\n"),
    { mode: 0o600 },
  );
  const { child, output } = await startProgram(program, ["-c", config], {
    pattern: /Total General servers/,
    what: "turnserver",
    timeoutMs: 15_000,
  });
  return { port, url: `turn:127.0.0.1:${port}?transport=udp`, process: child, output };
}
