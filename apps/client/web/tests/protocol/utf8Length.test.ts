import { describe, expect, it } from "vitest";
import { utf8ByteLength } from "../../src/protocol/valueChecks";

// History pages are cut by this count to stay under the frame limit; a text whose count falls
// short of its encoded size makes a page the link drops.
describe("UTF-8 length without encoding", () => {
  it.each([
    ["ASCII", "ab"],
    ["two-byte", "é"],
    ["three-byte", "€"],
    ["a surrogate pair", "a😀b"],
    ["a lone high surrogate at the end", "a\ud83d"],
    ["a high surrogate before a non-surrogate", "\ud83da"],
    ["a high surrogate before a character above the low surrogates", "\ud83d\ue000"],
    ["a lone low surrogate", "\ude00a"],
    ["a surrogate pair after a lone high surrogate", "\ud83d\ud83d\ude00"],
    ["the first two-byte and three-byte characters", "\u007f\u0080\u07ff\u0800"],
    ["the outermost surrogate pairs", "\ud800\udc00\udbff\udfff"],
    ["a three-byte character before a lone low surrogate", "\u20ac\ude00"],
  ])("counts %s as the encoder writes it", (_label, text) => {
    expect(utf8ByteLength(text)).toBe(new TextEncoder().encode(text).length);
  });
});
