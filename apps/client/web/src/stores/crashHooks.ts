/**
 * Turns the page's uncaught errors and unhandled promise rejections into crash-report texts.
 * The handlers are pure so that the crash store can install them on any event target.
 */
export interface CrashEntry {
  message: string;
  stack: string;
}

interface ErrorLike {
  message?: unknown;
  stack?: unknown;
}

function asErrorLike(value: unknown): ErrorLike | undefined {
  return typeof value === "object" && value !== null ? value : undefined;
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** What a window "error" event carries into a report. */
export function entryFromErrorEvent(event: {
  error?: unknown;
  message?: string;
  filename?: string;
  lineno?: number;
  colno?: number;
}): CrashEntry {
  const error = asErrorLike(event.error);
  const message = nonEmptyText(error?.message) ?? nonEmptyText(event.message) ?? "unknown error";
  const stack =
    nonEmptyText(error?.stack) ??
    `${event.filename ?? ""}:${String(event.lineno ?? 0)}:${String(event.colno ?? 0)}`;
  return { message, stack };
}

/** What an "unhandledrejection" event's reason carries into a report. */
export function entryFromRejection(reason: unknown): CrashEntry {
  if (reason instanceof Error) {
    return { message: reason.message, stack: reason.stack ?? "" };
  }
  if (reason === undefined || reason === null) return { message: "unknown rejection", stack: "" };
  return { message: textOf(reason), stack: "" };
}

/** A thrown or rejected value as text; objects that are not errors are written as JSON. */
export function textOf(value: unknown): string {
  switch (typeof value) {
    case "string":
      return value;
    case "number":
    case "boolean":
    case "bigint":
    case "symbol":
      return value.toString();
    case "undefined":
      return "undefined";
    case "function":
      return `function ${value.name}`;
    default:
      try {
        return JSON.stringify(value);
      } catch {
        return Object.prototype.toString.call(value);
      }
  }
}
