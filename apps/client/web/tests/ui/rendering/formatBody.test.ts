import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  formatBody,
  formatLine,
  type Block,
  type Segment,
} from "../../../src/ui/message/formatBody";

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
    [
      "Windows line ends around a fence are dropped like plain ones",
      "before\r\n```\r\ncode\r\n```\r\nafter",
      [line(text("before")), { kind: "pre", text: "code\r\n" }, line(text("after"))],
    ],
  ])("%s", (_name, body, expected) => {
    expect(formatBody(body)).toEqual(expected);
  });
});

/**
 * The inline rules written as one regular expression: the plain reading of the rules, slow on
 * some lines (a line of "[" costs time in the square of its length) but easy to check by eye.
 * The scanner must split every line exactly as this does.
 */
const REFERENCE_RULES = new RegExp(
  [
    /\*\*(?<bold>.+?)\*\*/.source,
    /`(?<code>.+?)`/.source,
    /~~(?<strike>.+?)~~/.source,
    /\[(?<linkText>[^\]]*)\]\((?<linkHref>https?:\/\/[^)]*)\)/.source,
    /(?<url>https?:\/\/(?:[^\s<>)"]*[^\s<>)".,;:!?])?)/.source,
    /\*(?<italic>.+?)\*/.source,
  ].join("|"),
  "g",
);

function referenceLine(input: string): Segment[] {
  const segments: Segment[] = [];
  let last = 0;
  for (const match of input.matchAll(REFERENCE_RULES)) {
    if (match.index > last) segments.push(text(input.slice(last, match.index)));
    last = match.index + match[0].length;
    const g = match.groups ?? {};
    if (g.bold !== undefined) segments.push({ kind: "bold", text: g.bold });
    else if (g.code !== undefined) segments.push({ kind: "code", text: g.code });
    else if (g.strike !== undefined) segments.push({ kind: "strike", text: g.strike });
    else if (g.linkHref !== undefined) segments.push(link(g.linkText ?? "", g.linkHref));
    else if (g.url !== undefined) segments.push(link(g.url));
    else segments.push({ kind: "italic", text: g.italic ?? "" });
  }
  if (last < input.length) segments.push(text(input.slice(last)));
  return segments;
}

/** Lines made mostly of markers, so that rules open, close, nest and break often. */
const markupLine = fc
  .array(
    fc.constantFrom(
      "*",
      "**",
      "`",
      "~",
      "~~",
      "[",
      "]",
      "(",
      ")",
      "](",
      "http://",
      "https://",
      "h",
      "a",
      "b",
      " ",
      ".",
      ",",
      "!",
      "?",
      ":",
      "<",
      ">",
      '"',
      "\r",
      "\u2028",
      "\u00a0",
      "\t",
      "<b>x</b>",
    ),
    { maxLength: 40 },
  )
  .map((parts) => parts.join(""));

describe("message body formatting on any input", () => {
  it("splits a line exactly as the plain reading of the rules does", () => {
    fc.assert(
      fc.property(markupLine, (input) => {
        expect(formatLine(input)).toEqual(referenceLine(input));
      }),
      { numRuns: 3000 },
    );
  });

  it("keeps every character of a line outside a fence, apart from the markers it consumes", () => {
    fc.assert(
      fc.property(fc.oneof(markupLine, fc.string({ unit: "grapheme" })), (input) => {
        const shown = formatLine(input)
          .map((segment) => segment.text)
          .join("");
        const withoutMarkers = (value: string) => value.replace(/[*`~[\]()]/g, "");
        // A link shows its text; its address is the one part of the line that is not shown.
        const hrefs = formatLine(input)
          .flatMap((segment) =>
            segment.kind === "link" && segment.text !== segment.href ? [segment.href] : [],
          )
          .join("");
        expect(withoutMarkers(shown + hrefs).length).toBe(withoutMarkers(input).length);
      }),
      { numRuns: 1000 },
    );
  });
});
