import { describe, expect, it } from "vitest";
import { formatBody, type Block, type Segment } from "../../../src/ui/message/formatBody";

const text = (t: string): Segment => ({ kind: "text", text: t });
const link = (t: string, href = t): Segment => ({ kind: "link", text: t, href });
const line = (...segments: Segment[]): Block => ({ kind: "lines", lines: [segments] });

describe("message body formatting", () => {
  it.each<[string, string, Block[]]>([
    [
      "bold then italic",
      "**big** and *small*",
      [line({ kind: "bold", text: "big" }, text(" and "), { kind: "italic", text: "small" })],
    ],
    [
      "triple asterisks: bold wins at the first position, one asterisk is left over",
      "***word***",
      [line({ kind: "bold", text: "*word" }, text("*"))],
    ],
    [
      "a bare address keeps its query but not the sentence's full stop",
      "see https://example.com/a?q=1.",
      [line(text("see "), link("https://example.com/a?q=1"), text("."))],
    ],
    [
      "a bare address inside parentheses stops before the closing one",
      "(docs at http://a.io/x)!",
      [line(text("(docs at "), link("http://a.io/x"), text(")!"))],
    ],
    [
      "a markdown link with text",
      "read [the guide](https://example.com/guide) now",
      [line(text("read "), link("the guide", "https://example.com/guide"), text(" now"))],
    ],
    [
      "a markdown link to anything but http(s) stays text",
      "[click](javascript:alert(1)) [f](ftp://host/f)",
      [line(text("[click](javascript:alert(1)) [f](ftp://host/f)"))],
    ],
    [
      "code and strike contents are not formatted again",
      "`*x* **y**` ~~old *way*~~",
      [line({ kind: "code", text: "*x* **y**" }, text(" "), { kind: "strike", text: "old *way*" })],
    ],
    ["empty markers are plain text", "a ** b `` c ~~~~", [line(text("a ** b `` c ~~~~"))]],
    [
      "a fenced block is verbatim; the lines around it are formatted",
      "before\n```ts\n**not bold** https://x.io\n```\nafter *it*\nlast",
      [
        line(text("before")),
        { kind: "pre", text: "**not bold** https://x.io\n" },
        {
          kind: "lines",
          lines: [[text("after "), { kind: "italic", text: "it" }], [text("last")]],
        },
      ],
    ],
    ["a one-line fence keeps its word as content", "```hello```", [{ kind: "pre", text: "hello" }]],
  ])("%s", (_name, body, expected) => {
    expect(formatBody(body)).toEqual(expected);
  });
});
