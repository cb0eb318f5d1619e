import { describe, expect, it } from "vitest";
import {
  audioDeviceName,
  checkDisplayName,
  isAppleTouchPlatform,
  rotationError,
  type RotationInput,
} from "../../../src/ui/settings/settingsRules";

describe("settings rules", () => {
  it.each([
    ["", { error: "Name cannot be empty" }],
    ["   ", { error: "Name cannot be empty" }],
    ["x".repeat(51), { error: "Name must be 50 characters or fewer" }],
    [`  ${"x".repeat(50)}  `, { name: "x".repeat(50) }],
    ["  Alice B  ", { name: "Alice B" }],
  ])("display name %j gives %j", (text, expected) => {
    expect(checkDisplayName(text)).toEqual(expected);
  });

  const valid: RotationInput = {
    currentPassword: "old secret",
    newUsername: "alice2",
    newPassword: "new secret",
    confirmation: "new secret",
  };
  it.each<[Partial<RotationInput>, string | null]>([
    // Every field wrong: the first rule in order is told.
    [
      { currentPassword: "", newUsername: " ", newPassword: "short", confirmation: "x" },
      "Current password is required",
    ],
    [{ newUsername: "   ", newPassword: "short" }, "New username is required"],
    [
      { newPassword: "1234567", confirmation: "1234567" },
      "New password must be at least 8 characters",
    ],
    [{ confirmation: "new secreT" }, "Passwords do not match"],
    [{ newPassword: "12345678", confirmation: "12345678" }, null],
    [{}, null],
  ])("rotation %j is refused with %j", (change, expected) => {
    expect(rotationError({ ...valid, ...change })).toBe(expected);
  });

  it.each([
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iPhone", false, true],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "MacIntel", true, true],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "MacIntel", false, false],
    ["Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4", "Linux x86_64", true, false],
  ])("%s on %s, touch %s: Apple touch platform %s", (userAgent, platform, touch, expected) => {
    expect(isAppleTouchPlatform({ userAgent, platform, hasTouchEvents: touch })).toBe(expected);
  });
});

describe("audio device names", () => {
  it.each([
    [{ deviceId: "1a2b3c4d5e6f", label: "USB Headset" }, "Microphone", "USB Headset"],
    [{ deviceId: "1a2b3c4d5e6f", label: "" }, "Microphone", "Microphone (1a2b3c4d)"],
    [{ deviceId: "abc", label: "" }, "Speaker", "Speaker (abc)"],
  ] as const)("%o as a %s shows as %s", (device, kind, shown) => {
    expect(audioDeviceName(device, kind)).toBe(shown);
  });
});
