import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Invoke } from "../../src/native/bridgeMessages";
import { UPDATE_CHECK_INTERVAL_MS, UpdateChecker } from "../../src/messaging/updateChecker";
import {
  installLatest,
  updatePlugin,
  type AvailableUpdate,
  type UpdatePlugin,
} from "../../src/messaging/updatePlugin";

/** A plug-in whose check answers the queued results in turn (an Error rejects). */
function fakePlugin(...answers: (AvailableUpdate | null | Error)[]) {
  const plugin = {
    check: vi.fn(() => {
      const next = answers.length > 1 ? answers.shift() : answers[0];
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next ?? null);
    }),
    downloadAndInstall: vi.fn<(update: AvailableUpdate) => Promise<void>>(() => Promise.resolve()),
    restart: vi.fn(() => Promise.resolve()),
  } satisfies UpdatePlugin;
  return plugin;
}

function makeChecker(plugin: UpdatePlugin) {
  const log = { debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const checker = new UpdateChecker({ plugin, log });
  const notified = vi.fn();
  checker.subscribe(notified);
  return { checker, log, notified };
}

/** Lets the promise callbacks queued so far run. */
const settle = () => vi.advanceTimersByTimeAsync(0);

describe("background update checker", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("checks at start and every 300000 ms; a second start adds nothing; stop ends it", async () => {
    const plugin = fakePlugin(null);
    const { checker } = makeChecker(plugin);
    checker.start();
    checker.start();
    await settle();
    expect(plugin.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(plugin.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(plugin.check).toHaveBeenCalledTimes(2);
    checker.stop();
    await vi.advanceTimersByTimeAsync(3 * UPDATE_CHECK_INTERVAL_MS);
    expect(plugin.check).toHaveBeenCalledTimes(2);
    // Stopped, it may start again.
    checker.start();
    await settle();
    expect(plugin.check).toHaveBeenCalledTimes(3);
    checker.stop();
  });

  it("keeps a dismissed version hidden and shows a different one again", async () => {
    const plugin = fakePlugin(
      { version: "1.2.0" },
      { version: "1.2.0" },
      { version: "1.3.0" },
      { version: "1.3.0" },
    );
    const { checker, log } = makeChecker(plugin);
    await checker.check();
    expect(checker.state()).toEqual({ version: "1.2.0", dismissed: false, installing: false });
    expect(log.info).toHaveBeenCalledWith("update available:", "1.2.0");
    checker.dismiss();
    await checker.check();
    expect(checker.state()).toMatchObject({ version: "1.2.0", dismissed: true });
    await checker.check();
    expect(checker.state()).toMatchObject({ version: "1.3.0", dismissed: false });
    checker.dismiss();
    await checker.check();
    expect(checker.state()).toMatchObject({ version: "1.3.0", dismissed: true });
  });

  it("logs a failed check and changes nothing; no update changes nothing either", async () => {
    const failure = new Error("updater not available");
    const plugin = fakePlugin({ version: "2.0.0" }, failure, null);
    const { checker, log, notified } = makeChecker(plugin);
    await checker.check();
    checker.dismiss();
    const before = checker.state();
    notified.mockClear();
    await checker.check();
    expect(log.warn).toHaveBeenCalledWith("update check failed", failure);
    await checker.check();
    expect(checker.state()).toBe(before);
    expect(notified).not.toHaveBeenCalled();
  });

  it("installs the remembered update and restarts; a failure logs and ends installing", async () => {
    const plugin = fakePlugin({ version: "2.0.0" });
    const { checker, log } = makeChecker(plugin);
    await checker.install();
    expect(plugin.downloadAndInstall).not.toHaveBeenCalled();

    await checker.check();
    const seen: boolean[] = [];
    checker.subscribe(() => seen.push(checker.state().installing));
    await checker.install();
    expect(plugin.downloadAndInstall).toHaveBeenCalledWith({ version: "2.0.0" });
    expect(plugin.restart).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([true]);

    const failure = new Error("signature check failed");
    plugin.downloadAndInstall.mockRejectedValueOnce(failure);
    await checker.install();
    expect(log.error).toHaveBeenCalledWith("update install failed:", failure);
    expect(checker.state().installing).toBe(false);
    expect(plugin.restart).toHaveBeenCalledTimes(1);
  });
});

describe("update plug-in", () => {
  it("reads the check's answer, passes the version to the install and restarts the process", async () => {
    const calls: [string, unknown][] = [];
    const answers: Record<string, unknown> = {
      "plugin:updater|check": { version: "1.5.0", notes: "x" },
    };
    const invoke = ((name: string, args?: unknown) => {
      calls.push([name, args]);
      return Promise.resolve(answers[name] ?? null);
    }) as Invoke;
    const plugin = updatePlugin(invoke);
    expect(await plugin.check()).toEqual({ version: "1.5.0" });
    expect(await installLatest(plugin)).toBe("restarting");
    expect(calls).toEqual([
      ["plugin:updater|check", undefined],
      ["plugin:updater|check", undefined],
      ["plugin:updater|download_and_install", { version: "1.5.0" }],
      ["plugin:process|restart", undefined],
    ]);

    answers["plugin:updater|check"] = null;
    calls.length = 0;
    expect(await installLatest(plugin)).toBe("up-to-date");
    expect(calls.map(([name]) => name)).toEqual(["plugin:updater|check"]);
  });

  it.each([[{}], [{ version: "" }], [{ version: 2 }], ["1.2.0"]])(
    "refuses an answer without a version text: %j",
    async (answer) => {
      const plugin = updatePlugin((() => Promise.resolve(answer)) as Invoke);
      await expect(plugin.check()).rejects.toThrow("the update check answered no version");
    },
  );
});
