import { describe, expect, it } from "vitest";
import { dayLabel, formatFileSize } from "../../../src/ui/common/formats";
import { quoteLine } from "../../../src/ui/message/quoteLine";

describe("day labels", () => {
  // Wednesday 10 June 2026, one minute past local midnight.
  const now = new Date(2026, 5, 10, 0, 1);
  const at = (...parts: [number, number, number, number?, number?]): number =>
    new Date(...parts).getTime();
  const format = (time: number, options: Intl.DateTimeFormatOptions): string =>
    new Date(time).toLocaleDateString(undefined, options);

  it("counts calendar days, not elapsed hours", () => {
    expect(dayLabel(at(2026, 5, 10, 0, 0), now)).toBe("Today");
    expect(dayLabel(at(2026, 5, 9, 23, 59), now)).toBe("Yesterday");
    expect(dayLabel(at(2026, 5, 8, 0, 5), now)).toBe(format(at(2026, 5, 8), { weekday: "long" }));
  });

  it("names the weekday up to six days back, then the date, with the year only for other years", () => {
    const sixDays = at(2026, 5, 4, 12);
    const sevenDays = at(2026, 5, 3, 12);
    const lastYear = at(2025, 11, 31, 12);
    const tomorrow = at(2026, 5, 11, 9);
    expect(dayLabel(sixDays, now)).toBe(format(sixDays, { weekday: "long" }));
    expect(dayLabel(sevenDays, now)).toBe(format(sevenDays, { month: "long", day: "numeric" }));
    expect(dayLabel(lastYear, now)).toBe(
      format(lastYear, { month: "long", day: "numeric", year: "numeric" }),
    );
    // A sender's clock ahead of ours must not pass for last week's weekday.
    expect(dayLabel(tomorrow, now)).toBe(format(tomorrow, { month: "long", day: "numeric" }));
  });
});

describe("file sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 2 + 300 * 1024, "5.3 MB"],
    [1.5 * 1024 ** 3, "1.5 GB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("%d bytes show as %s", (bytes, shown) => {
    expect(formatFileSize(bytes)).toBe(shown);
  });
});

describe("quote line", () => {
  it("cuts a quoted body after 80 characters and marks the cut", () => {
    const long = "a".repeat(79) + "🎉" + "b".repeat(20);
    expect(quoteLine("Alice", long)).toBe(`Alice: ${"a".repeat(79)}🎉...`);
    const exact = "c".repeat(80);
    expect(quoteLine("You", exact)).toBe(`You: ${exact}`);
  });
});
