// @vitest-environment jsdom
import { act, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { useRowWindow, type RowWindow } from "../../src/ui/conversation/rowWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** A list container laid out as rows of 40 px would be (jsdom lays nothing out). */
function container(rows: () => number) {
  const element = document.createElement("div");
  Object.defineProperty(element, "scrollHeight", { get: () => rows() * 40 });
  Object.defineProperty(element, "clientHeight", { get: () => 400 });
  return element;
}

interface Seen {
  window: RowWindow;
  keepPlace: (added: number) => void;
}

function List(props: { element: HTMLElement; count: number; seen: Seen }) {
  const ref = useRef(props.element);
  const { window, keepPlace } = useRowWindow(ref, props.count);
  props.seen.window = window;
  props.seen.keepPlace = keepPlace;
  return null;
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

describe("keeping the place when older rows are read in", () => {
  it("moves the window and the scroll position down by the rows put before them", () => {
    let laidOut = 1000;
    const element = container(() => laidOut);
    const seen = { window: { first: 0, last: 0, topSpacer: 0, bottomSpacer: 0 } } as Seen;
    element.scrollTop = 500 * 40;
    root = createRoot(document.createElement("div"));
    act(() => root?.render(<List element={element} count={1000} seen={seen} />));
    // Scrolled to row 500: rows 480..529 drawn.
    expect(seen.window).toMatchObject({ first: 480, last: 530 });

    // 2000 older rows arrive before them; the layout on screen still has 1000, so counting from
    // the top alone would draw other rows (the estimate drops to 24 px: rows 813..).
    act(() => root?.render(<List element={element} count={3000} seen={seen} />));
    expect(seen.window.first).toBe(Math.floor((500 * 40) / 24) - 20);
    act(() => {
      seen.keepPlace(2000);
      laidOut = 3000;
    });
    expect(element.scrollTop).toBe(2500 * 40);
    expect(seen.window).toMatchObject({ first: 2480, last: 2530, topSpacer: 2480 * 40 });
  });

  it("does nothing for a list drawn whole or when no rows were added", () => {
    const element = container(() => 150);
    const seen = {} as Seen;
    root = createRoot(document.createElement("div"));
    act(() => root?.render(<List element={element} count={150} seen={seen} />));
    element.scrollTop = 1000;
    act(() => {
      seen.keepPlace(50);
    });
    expect(element.scrollTop).toBe(1000);
    expect(seen.window).toEqual({ first: 0, last: 150, topSpacer: 0, bottomSpacer: 0 });
  });
});
