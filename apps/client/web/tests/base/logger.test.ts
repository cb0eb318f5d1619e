import { describe, expect, it, vi } from "vitest";
import { createLogger, logThreshold, peerForLog, type LogLevel } from "../../src/base/logger";
import { FakeStorage } from "../fakeStorage";

function recordingConsole() {
  return { debug: vi.fn(), log: vi.fn(), warn: vi.fn(), error: vi.fn() };
}

function writeAll(storage: FakeStorage) {
  const output = recordingConsole();
  const logger = createLogger("db", { storage, output });
  logger.debug("d");
  logger.info("i");
  logger.warn("w");
  logger.error("e", 42);
  return output;
}

describe("logger threshold", () => {
  it.each<[string | null, LogLevel]>([
    [null, "debug"],
    ["debug", "debug"],
    ["info", "info"],
    ["warn", "warn"],
    ["error", "error"],
    ["verbose", "debug"],
    ["WARN", "debug"],
    ["", "debug"],
  ])("stored %j reads as %s", (stored, expected) => {
    const storage = new FakeStorage(stored === null ? {} : { "hushlane:log-level": stored });
    expect(logThreshold(storage)).toBe(expected);
  });

  it("reads debug when the storage throws", () => {
    const storage = new FakeStorage({ "hushlane:log-level": "error" });
    storage.failing = true;
    expect(logThreshold(storage)).toBe("debug");
  });

  it("writes only lines at or above the threshold, each to its console output", () => {
    const output = writeAll(new FakeStorage({ "hushlane:log-level": "warn" }));
    expect(output.debug).not.toHaveBeenCalled();
    expect(output.log).not.toHaveBeenCalled();
    expect(output.warn).toHaveBeenCalledWith("[db]", "w");
    expect(output.error).toHaveBeenCalledWith("[db]", "e", 42);
  });

  it("sends debug to the debug output and info to the ordinary output", () => {
    const output = writeAll(new FakeStorage());
    expect(output.debug).toHaveBeenCalledWith("[db]", "d");
    expect(output.log).toHaveBeenCalledWith("[db]", "i");
  });

  it("reads the threshold anew for every line", () => {
    const storage = new FakeStorage({ "hushlane:log-level": "error" });
    const output = recordingConsole();
    const logger = createLogger("discovery", { storage, output });
    logger.info("hidden");
    storage.setItem("hushlane:log-level", "info");
    logger.info("shown");
    expect(output.log.mock.calls).toEqual([["[discovery]", "shown"]]);
  });

  it("shows a peer as its first 8 characters and an ellipsis", () => {
    expect(peerForLog("0123456789abcdef".repeat(4))).toBe("01234567...");
  });
});
