export type CrashSource = "window-error" | "unhandled-rejection" | "render-error" | "native-panic";

/** One crash report, as stored by db_add_crash_report and listed by db_get_crash_reports. */
export interface CrashReport {
  id: string;
  timestamp: number;
  error: string;
  stack: string;
  appVersion: string;
  os: string;
  source: CrashSource;
}

/** Longest error and stack text kept in a report, in UTF-16 code units. */
export const CRASH_TEXT_LIMIT = 4096;

/** "crash-" + milliseconds in lowercase hex + "-" + up to 6 random base-36 characters. */
export function crashReportId(nowMs: number, random: () => number = Math.random): string {
  return `crash-${nowMs.toString(16)}-${random().toString(36).substring(2, 8)}`;
}

const OS_RULES: [needles: string[], os: string][] = [
  [["Win"], "windows"],
  [["Mac"], "macos"],
  [["Linux"], "linux"],
  [["iPhone", "iPad"], "ios"],
  [["Android"], "android"],
];

/** The platform named by a user-agent text; the first matching rule wins. */
export function osFromUserAgent(userAgent: string): string {
  const rule = OS_RULES.find(([needles]) => needles.some((needle) => userAgent.includes(needle)));
  return rule ? rule[1] : "unknown";
}

export interface CrashReportContext {
  nowMs: number;
  userAgent: string;
  appVersion: string;
  random?: () => number;
}

export function buildCrashReport(
  message: string,
  stack: string,
  source: CrashSource,
  context: CrashReportContext,
): CrashReport {
  return {
    id: crashReportId(context.nowMs, context.random),
    timestamp: Math.floor(context.nowMs / 1000),
    error: message.slice(0, CRASH_TEXT_LIMIT),
    stack: stack.slice(0, CRASH_TEXT_LIMIT),
    appVersion: context.appVersion,
    os: osFromUserAgent(context.userAgent),
    source,
  };
}
