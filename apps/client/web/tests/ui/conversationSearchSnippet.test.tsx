// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { parseSnippet } from "../../src/ui/conversation/snippet";
import { SnippetText } from "../../src/ui/conversation/SnippetText";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("search snippets", () => {
  it.each([
    {
      snippet: "...see you <mark>tomorrow</mark> at <mark>noon</mark>",
      segments: [
        { text: "...see you ", marked: false },
        { text: "tomorrow", marked: true },
        { text: " at ", marked: false },
        { text: "noon", marked: true },
      ],
    },
    {
      snippet: "<b>bold</b> <mark><i>hit</i></mark><br/>end",
      segments: [
        { text: "bold ", marked: false },
        { text: "hit", marked: true },
        { text: "end", marked: false },
      ],
    },
    // Comparisons are text, not tags; an unclosed marker marks the rest.
    {
      snippet: "a < b and 2>1 <mark>open",
      segments: [
        { text: "a < b and 2>1 ", marked: false },
        { text: "open", marked: true },
      ],
    },
  ])("keeps the marks and drops other tags: $snippet", ({ snippet, segments }) => {
    expect(parseSnippet(snippet)).toEqual(segments);
  });

  it("never turns snippet text into elements", () => {
    const container = document.createElement("div");
    const root = createRoot(container);
    const snippet =
      '<script>alert(1)</script><img src=x onerror="alert(2)"><mark>pay</mark>load &lt;b&gt;';
    act(() => {
      root.render(<SnippetText snippet={snippet} />);
    });
    expect(container.querySelector("script, img, b")).toBeNull();
    expect([...container.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["pay"]);
    expect(container.textContent).toBe("alert(1)payload &lt;b&gt;");
    act(() => {
      root.unmount();
    });
  });
});
