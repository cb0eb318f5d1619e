import { describe, expect, it } from "vitest";
import { buildCrashReport, crashReportId, osFromUserAgent } from "../../src/stores/crashReport";

describe("crash report ids", () => {
  it("are crash-, the milliseconds in lowercase hex, and up to 6 base-36 characters", () => {
    expect(crashReportId(1_700_000_000_123, () => 0.25)).toBe("crash-18bcfe5687b-9");
    expect(crashReportId(1_700_000_000_123, () => 0.123456789)).toMatch(
      /^crash-18bcfe5687b-[0-9a-z]{6}$/,
    );
  });

  it("differ within one millisecond through the random suffix", () => {
    const ids = new Set(Array.from({ length: 50 }, () => crashReportId(1_700_000_000_000)));
    expect(ids.size).toBe(50);
  });

  it("keep a short suffix when the random number has few digits", () => {
    expect(crashReportId(255, () => 0.5)).toBe("crash-ff-i");
  });
});

describe("os from the user agent", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120", "linux"],
    // iOS user agents mention "Mac OS X", which is tested first.
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "macos"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0)", "ios"],
    // Android user agents mention "Linux", which is tested first.
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8)", "linux"],
    ["Android Dalvik", "android"],
    ["curl/8.0", "unknown"],
    ["", "unknown"],
  ])("%s → %s", (userAgent, os) => {
    expect(osFromUserAgent(userAgent)).toBe(os);
  });
});

describe("building a report", () => {
  it("cuts error and stack to 4096 code units and stamps whole seconds and the version", () => {
    const report = buildCrashReport("e".repeat(10_000), "s".repeat(5000), "window-error", {
      nowMs: 1_700_000_000_999,
      userAgent: "X11; Linux x86_64",
      appVersion: "0.4.8",
      random: () => 0.25,
    });
    expect(report).toMatchObject({
      timestamp: 1_700_000_000,
      appVersion: "0.4.8",
      os: "linux",
      source: "window-error",
    });
    expect(report.error).toHaveLength(4096);
    expect(report.stack).toHaveLength(4096);
  });
});
