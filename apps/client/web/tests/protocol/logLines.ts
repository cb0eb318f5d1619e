import { vi } from "vitest";

export interface LogLine {
  level: "debug" | "info" | "warn" | "error";
  /** The console arguments joined as the console shows them, e.g. "[webrtc] rejected ...". */
  text: string;
}

function show(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  return typeof value === "object" && value !== null ? JSON.stringify(value) : String(value);
}

/** Records every console line the loggers write during a test (restored after each test). */
export function captureLog() {
  const lines: LogLine[] = [];
  const record =
    (level: LogLine["level"]) =>
    (...args: unknown[]) => {
      lines.push({ level, text: args.map(show).join(" ") });
    };
  vi.spyOn(console, "debug").mockImplementation(record("debug"));
  vi.spyOn(console, "log").mockImplementation(record("info"));
  vi.spyOn(console, "warn").mockImplementation(record("warn"));
  vi.spyOn(console, "error").mockImplementation(record("error"));
  return {
    lines,
    /** The texts of the lines at `level` (all levels when absent). */
    texts(level?: LogLine["level"]): string[] {
      return lines.filter((line) => level === undefined || line.level === level).map((l) => l.text);
    },
    clear(): void {
      lines.length = 0;
    },
  };
}
