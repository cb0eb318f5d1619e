import { readLocal, type KeyValueStorage } from "./localSettings";

export type LogLevel = "debug" | "info" | "warn" | "error";

export type LogCategory =
  "crypto" | "webrtc" | "cr-sync" | "tofu" | "db" | "file" | "auth" | "discovery" | "dev" | "app";

export const LOG_LEVEL_KEY = "hushlane:log-level";

const LEVEL_RANK: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 };

function isLogLevel(value: string | null): value is LogLevel {
  return value !== null && Object.hasOwn(LEVEL_RANK, value);
}

/** The threshold stored under "hushlane:log-level"; "debug" when absent or unreadable. */
export function logThreshold(storage?: KeyValueStorage): LogLevel {
  const stored = readLocal(LOG_LEVEL_KEY, storage);
  return isLogLevel(stored) ? stored : "debug";
}

export type LogConsole = Pick<Console, "debug" | "log" | "warn" | "error">;

export interface Logger {
  debug(...args: unknown[]): void;
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export interface LoggerOptions {
  storage?: KeyValueStorage;
  output?: LogConsole;
}

/**
 * A logger for one category. Each line is checked against the threshold at the moment it is
 * written and goes to the console prefixed with the category tag, e.g. "[db]".
 */
export function createLogger(category: LogCategory, options: LoggerOptions = {}): Logger {
  const tag = `[${category}]`;
  const write = (level: LogLevel, args: unknown[]): void => {
    if (LEVEL_RANK[level] < LEVEL_RANK[logThreshold(options.storage)]) return;
    const output = options.output ?? console;
    const sink = { debug: output.debug, info: output.log, warn: output.warn, error: output.error }[
      level
    ];
    sink.call(output, tag, ...args);
  };
  return {
    debug: (...args) => {
      write("debug", args);
    },
    info: (...args) => {
      write("info", args);
    },
    warn: (...args) => {
      write("warn", args);
    },
    error: (...args) => {
      write("error", args);
    },
  };
}

/** Shows a peer in log texts as its first 8 characters followed by "...". */
export function peerForLog(peerId: string): string {
  return `${peerId.slice(0, 8)}...`;
}

/** The page's loggers, one per category. */
export const log: Record<LogCategory, Logger> = {
  crypto: createLogger("crypto"),
  webrtc: createLogger("webrtc"),
  "cr-sync": createLogger("cr-sync"),
  tofu: createLogger("tofu"),
  db: createLogger("db"),
  file: createLogger("file"),
  auth: createLogger("auth"),
  discovery: createLogger("discovery"),
  dev: createLogger("dev"),
  app: createLogger("app"),
};
