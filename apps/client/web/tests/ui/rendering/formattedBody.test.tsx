// @vitest-environment jsdom
import fc from "fast-check";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FormattedBody } from "../../../src/ui/message/FormattedBody";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const MARKUP = '<img src=x onerror="alert(1)">';

/** The elements the formatter draws; anything else in the output came from the text. */
const DRAWN = new Set(["DIV", "SPAN", "BR", "STRONG", "EM", "CODE", "S", "A", "PRE"]);
const ATTRIBUTES = new Set(["class", "href", "target", "rel"]);

describe("formatted body", () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => {
      root.unmount();
    });
    container.remove();
  });

  const draw = (text: string): void => {
    act(() => {
      root.render(<FormattedBody text={text} />);
    });
  };

  /** Every element below the container that the formatter would not draw, or with odd members. */
  const foreignElements = (): string[] =>
    [...container.querySelectorAll("*")].flatMap((element) => {
      const odd = [...element.attributes].filter((a) => !ATTRIBUTES.has(a.name));
      return DRAWN.has(element.tagName) && odd.length === 0 ? [] : [element.outerHTML];
    });

  it.each([
    ["bold", `**${MARKUP}**`, "strong"],
    ["italic", `*${MARKUP}*`, "em"],
    ["code", `\`${MARKUP}\``, "code"],
    ["strike", `~~${MARKUP}~~`, "s"],
    ["link text", `[${MARKUP}](https://example.com/)`, "a"],
    ["fenced block", `\`\`\`\n${MARKUP}\n\`\`\``, "pre"],
  ])("draws markup inside %s as its text", (_rule, body, element) => {
    draw(body);
    expect(foreignElements()).toEqual([]);
    expect(container.querySelector(element)?.textContent.trim()).toBe(MARKUP);
  });

  it("draws a link's address only as an http(s) target, never as markup", () => {
    draw(`[](https://example.com/<b>x</b>) https://example.com/"><script>alert(1)</script>`);
    expect(foreignElements()).toEqual([]);
    const targets = [...container.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    expect(targets).toEqual(["https://example.com/<b>x</b>", "https://example.com/"]);
    expect(container.textContent).toContain("<script>alert(1)</script>");
  });

  const piece = fc.constantFrom(
    "*",
    "**",
    "`",
    "```",
    "~~",
    "[",
    "](",
    ")",
    "https://h/",
    "\n",
    " ",
    "a",
    MARKUP,
    "<b>",
    "</b>",
    "<script>",
    "&lt;",
    "&amp;",
    '"',
    "'",
    "javascript:",
  );
  const hostileBody = fc.oneof(
    fc.array(piece, { maxLength: 30 }).map((parts) => parts.join("")),
    fc.string({ unit: "binary" }),
  );

  it("never draws an element or attribute from random text, and shows its angle brackets", () => {
    fc.assert(
      fc.property(hostileBody, (body) => {
        draw(body);
        expect(foreignElements()).toEqual([]);
        for (const a of container.querySelectorAll("a")) {
          expect(a.getAttribute("href")).toMatch(/^https?:\/\//);
        }
        // "<" is never a marker and never ends up in an element: each one in the body is shown
        // as text, except in the address of a link that shows its own text instead.
        const count = (text: string) => text.split("<").length - 1;
        const shown = count(container.textContent);
        const inTargets = [...container.querySelectorAll("a")]
          .map((a) => count(a.getAttribute("href") ?? ""))
          .reduce((sum, n) => sum + n, 0);
        expect(shown).toBeLessThanOrEqual(count(body));
        expect(shown + inTargets).toBeGreaterThanOrEqual(count(body));
      }),
      { numRuns: 300 },
    );
  });
});
