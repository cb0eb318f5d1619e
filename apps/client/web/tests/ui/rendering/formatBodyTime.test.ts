import { describe, expect, it } from "vitest";
import { formatBody } from "../../../src/ui/message/formatBody";

// Timing of the formatter, apart from its other tests so that mutation runs (whose instrumented
// code has other costs) can leave it out.
describe("message body formatting time", () => {
  /**
   * The time of formatting `line` over that of a plain line of the same length. Both are timed in
   * turn, in batches, and the fastest batch of each counts: other work on the machine only ever
   * adds time, so the fastest batch is the closest to the formatter's own cost.
   */
  function timeOverPlain(line: string): number {
    const plain = "a".repeat(line.length);
    const batch = (body: string): number => {
      const start = performance.now();
      for (let i = 0; i < 10; i += 1) formatBody(body);
      return performance.now() - start;
    };
    batch(line);
    batch(plain);
    let fastestLine = Number.POSITIVE_INFINITY;
    let fastestPlain = Number.POSITIVE_INFINITY;
    for (let round = 0; round < 20; round += 1) {
      fastestLine = Math.min(fastestLine, batch(line));
      fastestPlain = Math.min(fastestPlain, batch(plain));
    }
    // A floor under the plain time, so that the timer's resolution cannot inflate the ratio.
    return fastestLine / Math.max(fastestPlain, 0.05);
  }

  // Lines where rules open and never close: a scan that looked for each opener's end afresh would
  // read the rest of the line once per opener (a line of "[" took 68 ms, 5000 times a plain line).
  it.each([
    ["open brackets", "["],
    ["links whose address is not http(s)", "[a](ftp://x) "],
    ["links whose address never closes", "[a](http://x"],
    ["markers cut by line ends", "*a\r**a\r`a\r~~a\r"],
  ])("formats a 5000-character line of %s in time close to a plain line's", (_name, unit) => {
    const line = unit.repeat(Math.ceil(5000 / unit.length)).slice(0, 5000);
    expect(timeOverPlain(line)).toBeLessThan(10);
  });
});
