import type { Invoke } from "../native/bridgeMessages";
import { entryFromErrorEvent, entryFromRejection } from "./crashHooks";
import { buildCrashReport, type CrashReport, type CrashSource } from "./crashReport";
import type { Logger } from "../base/logger";
import { ChangeNotifier } from "../base/observableStore";

export interface CrashStoreContext {
  invoke: Invoke;
  log: Logger;
  now: () => number;
  userAgent: () => string;
  appVersion: () => string;
  random?: () => number;
}

/** The event sources the global hooks listen on (the page's window). */
export interface CrashHookTarget {
  addEventListener(type: "error", listener: (event: ErrorEvent) => void): void;
  addEventListener(
    type: "unhandledrejection",
    listener: (event: PromiseRejectionEvent) => void,
  ): void;
}

/**
 * The page's crash reports: recorded from uncaught errors, unhandled rejections and rendering
 * failures, listed newest first for the settings screen and persisted through the crash-report
 * commands. Every command failure is logged (category db) and otherwise ignored.
 */
export class CrashStore {
  private list: CrashReport[] = [];
  private enabled = false;
  private hooksInstalled = false;
  readonly changes = new ChangeNotifier();

  constructor(private readonly context: CrashStoreContext) {}

  reports(): readonly CrashReport[] {
    return this.list;
  }

  reportingEnabled(): boolean {
    return this.enabled;
  }

  /** Builds a report, puts it first, notifies, then stores it without waiting. */
  record(message: string, stack: string, source: CrashSource): CrashReport {
    const report = buildCrashReport(message, stack, source, {
      nowMs: this.context.now(),
      userAgent: this.context.userAgent(),
      appVersion: this.context.appVersion(),
      ...(this.context.random ? { random: this.context.random } : {}),
    });
    this.list = [report, ...this.list];
    this.changes.notify();
    this.persist("db_add_crash_report", { report }, "failed to persist crash report:");
    return report;
  }

  async loadReports(): Promise<void> {
    try {
      this.list = await this.context.invoke<CrashReport[]>("db_get_crash_reports");
      this.changes.notify();
    } catch (error) {
      this.context.log.error("failed to load crash reports:", error);
    }
  }

  clearReports(): void {
    this.list = [];
    this.changes.notify();
    this.persist("db_clear_crash_reports", {}, "failed to clear crash reports:");
  }

  async loadReportingEnabled(): Promise<void> {
    try {
      this.enabled = await this.context.invoke<boolean>("db_get_crash_reporting_enabled");
      this.changes.notify();
    } catch (error) {
      this.context.log.error("failed to load crash reporting enabled:", error);
    }
  }

  setReportingEnabled(enabled: boolean): void {
    this.enabled = enabled;
    this.changes.notify();
    this.persist(
      "db_set_crash_reporting_enabled",
      { enabled },
      "failed to set crash reporting enabled:",
    );
  }

  /** Records the target's uncaught errors and unhandled rejections; later calls do nothing. */
  installHooks(target: CrashHookTarget): void {
    if (this.hooksInstalled) return;
    this.hooksInstalled = true;
    target.addEventListener("error", (event) => {
      const entry = entryFromErrorEvent(event);
      this.record(entry.message, entry.stack, "window-error");
    });
    target.addEventListener("unhandledrejection", (event) => {
      const entry = entryFromRejection(event.reason);
      this.record(entry.message, entry.stack, "unhandled-rejection");
    });
  }

  private persist(command: string, args: Record<string, unknown>, failure: string): void {
    this.context.invoke(command, args).catch((error: unknown) => {
      this.context.log.error(failure, error);
    });
  }
}
