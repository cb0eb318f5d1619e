import { describe, expect, it } from "vitest";
import { identicon } from "../../../src/ui/common/identicon";

describe("identicon", () => {
  // bytes: 10 02 2d 13 | a5 = 1010_0101, 4c = 0100_1100 (cells, least significant bit first)
  const key = "10022d13a54c" + "77".repeat(26);

  it("derives colour and mirrored cells from the first eight bytes", () => {
    const icon = identicon(key);
    // hue (16 + 2 × 256) mod 360, saturation 50 + 45 mod 30, lightness 55 + 19 mod 15
    expect([icon.hue, icon.saturation, icon.lightness]).toEqual([168, 65, 59]);
    expect(icon.color).toBe("hsl(168, 65%, 59%)");
    expect(icon.cells.map((row) => row.map(Number).join(""))).toEqual([
      "10101",
      "00100",
      "01010",
      "01110",
      "00100",
    ]);
  });

  it("ignores everything after the eighth byte and reads missing bytes as zero", () => {
    const sameStart = key.slice(0, 16) + "00".repeat(24);
    expect(identicon(sameStart)).toEqual(identicon(key));
    const short = identicon("1001");
    expect([short.hue, short.saturation, short.lightness]).toEqual([16 + 256, 50, 55]);
    expect(short.cells.flat().some(Boolean)).toBe(false);
  });
});
