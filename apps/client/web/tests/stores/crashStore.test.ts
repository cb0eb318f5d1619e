import { describe, expect, it, vi } from "vitest";
import type { Invoke } from "../../src/native/bridgeMessages";
import { CrashStore, type CrashHookTarget } from "../../src/stores/crashStore";

function makeStore(invokeImpl: (name: string, args?: Record<string, unknown>) => Promise<unknown>) {
  const invoke = vi.fn(invokeImpl);
  const log = { debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  let now = 1_700_000_000_000;
  const store = new CrashStore({
    invoke: invoke as unknown as Invoke,
    log,
    now: () => now++,
    userAgent: () => "Mozilla/5.0 (X11; Linux x86_64)",
    appVersion: () => "0.4.8",
  });
  return { store, invoke, log };
}

/** Lets promise callbacks queued so far run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function hookTarget() {
  const target = new EventTarget();
  const raise = (type: string, fields: Record<string, unknown>) => {
    target.dispatchEvent(Object.assign(new Event(type), fields));
  };
  return { target: target as unknown as CrashHookTarget, raise };
}

describe("crash store", () => {
  it("puts a recorded report first, notifies, and persists it", async () => {
    const { store, invoke } = makeStore(() => Promise.resolve(null));
    const listener = vi.fn();
    store.changes.subscribe(listener);
    store.record("first", "", "window-error");
    const second = store.record("second", "at x", "render-error");
    expect(store.reports().map((report) => report.error)).toEqual(["second", "first"]);
    expect(listener).toHaveBeenCalledTimes(2);
    await settle();
    expect(invoke).toHaveBeenLastCalledWith("db_add_crash_report", { report: second });
    expect(second).toMatchObject({ os: "linux", appVersion: "0.4.8", source: "render-error" });
  });

  it("keeps the report in memory and logs when storing it fails", async () => {
    const { store, log } = makeStore(() => Promise.reject(new Error("no database")));
    store.record("boom", "", "window-error");
    await settle();
    expect(store.reports()).toHaveLength(1);
    expect(log.error).toHaveBeenCalledWith("failed to persist crash report:", expect.any(Error));
  });

  it("loads, clears and switches through the crash-report commands", async () => {
    const stored = [{ id: "crash-1", source: "native-panic" }];
    const { store, invoke, log } = makeStore((name) => {
      if (name === "db_get_crash_reports") return Promise.resolve(stored);
      if (name === "db_get_crash_reporting_enabled") return Promise.resolve(true);
      if (name === "db_set_crash_reporting_enabled") return Promise.reject(new Error("locked"));
      return Promise.resolve(null);
    });
    store.record("early", "", "window-error");
    await store.loadReports();
    expect(store.reports()).toEqual(stored);
    await store.loadReportingEnabled();
    expect(store.reportingEnabled()).toBe(true);
    store.setReportingEnabled(false);
    expect(store.reportingEnabled()).toBe(false);
    store.clearReports();
    expect(store.reports()).toEqual([]);
    await settle();
    expect(invoke).toHaveBeenCalledWith("db_set_crash_reporting_enabled", { enabled: false });
    expect(invoke).toHaveBeenCalledWith("db_clear_crash_reports", {});
    expect(log.error).toHaveBeenCalledWith(
      "failed to set crash reporting enabled:",
      expect.any(Error),
    );
  });

  it("logs a failed load and keeps what it had", async () => {
    const { store, log } = makeStore(() => Promise.reject(new Error("gone")));
    store.record("kept", "", "window-error");
    await store.loadReports();
    await store.loadReportingEnabled();
    expect(store.reports()).toHaveLength(1);
    expect(store.reportingEnabled()).toBe(false);
    expect(log.error).toHaveBeenCalledWith("failed to load crash reports:", expect.any(Error));
    expect(log.error).toHaveBeenCalledWith(
      "failed to load crash reporting enabled:",
      expect.any(Error),
    );
  });
});

describe("global crash hooks", () => {
  it("record each event once even when installed twice", () => {
    const { store } = makeStore(() => Promise.resolve(null));
    const { target, raise } = hookTarget();
    store.installHooks(target);
    store.installHooks(target);
    raise("error", { error: new Error("bad thing"), message: "Uncaught Error: bad thing" });
    expect(store.reports()).toHaveLength(1);
    expect(store.reports()[0]).toMatchObject({ error: "bad thing", source: "window-error" });
    expect(store.reports()[0]?.stack).toContain("bad thing");
  });

  it.each([
    [
      "an error without an error object",
      { message: "Script error.", filename: "app.js", lineno: 3, colno: 9 },
      "Script error.",
      "app.js:3:9",
    ],
    ["an error event with nothing in it", {}, "unknown error", ":0:0"],
  ])("take %s from the event's own fields", (_, fields, message, stack) => {
    const { store } = makeStore(() => Promise.resolve(null));
    const { target, raise } = hookTarget();
    store.installHooks(target);
    raise("error", fields);
    expect(store.reports()[0]).toMatchObject({ error: message, stack, source: "window-error" });
  });

  it.each([
    ["no reason", undefined, "unknown rejection"],
    [
      "a text reason",
      "native bridge unavailable: has_identity",
      "native bridge unavailable: has_identity",
    ],
    ["an object reason", { code: 5 }, '{"code":5}'],
    ["a number reason", 404, "404"],
  ])("record a rejection with %s and an empty stack", (_, reason, message) => {
    const { store } = makeStore(() => Promise.resolve(null));
    const { target, raise } = hookTarget();
    store.installHooks(target);
    raise("unhandledrejection", { reason });
    expect(store.reports()[0]).toMatchObject({
      error: message,
      stack: "",
      source: "unhandled-rejection",
    });
  });

  it("record an error rejection with its message and stack", () => {
    const { store } = makeStore(() => Promise.resolve(null));
    const { target, raise } = hookTarget();
    store.installHooks(target);
    const reason = new Error("Wrong password");
    raise("unhandledrejection", { reason });
    expect(store.reports()[0]).toMatchObject({ error: "Wrong password", stack: reason.stack });
  });
});
