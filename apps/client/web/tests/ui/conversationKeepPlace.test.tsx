// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HeldMessage } from "../../src/stores/chatMessageRecord";
import type { DisplayedMessage } from "../../src/ui/conversation/decryptForDisplay";
import { MessageList } from "../../src/ui/conversation/MessageList";
import { anchorMoved, shiftRowWindow } from "../../src/ui/conversation/rowWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ROW_PX = 40;
const item = (i: number): DisplayedMessage => {
  const message: HeldMessage = {
    id: String(i).padStart(5, "0"),
    senderPeerId: "b".repeat(64),
    senderName: "bob",
    recipientPeerId: "a".repeat(64),
    body: `text ${String(i)}`,
    timestamp: 0,
    encrypted: false,
    messageType: "text",
  };
  return { message, body: message.body, opened: true };
};
const range = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, k) => item(from + k));

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the list keeps its place", () => {
  it("moves the window with rows put in or taken out before the anchor, and only then", () => {
    const keys = ["a", "b", "c", "d"];
    const keyAt = (i: number) => keys[i];
    expect(anchorMoved({ key: "b", index: 1 }, keyAt, 4)).toBe(0);
    expect(anchorMoved({ key: "b", index: 0 }, keyAt, 4)).toBe(1);
    expect(anchorMoved({ key: "d", index: 5 }, keyAt, 4)).toBe(-2);
    expect(anchorMoved({ key: "gone", index: 1 }, keyAt, 4)).toBe(0);
    expect(anchorMoved(null, keyAt, 4)).toBe(0);
    const rows = { first: 10, last: 40, topSpacer: 400, bottomSpacer: 2400 };
    expect(shiftRowWindow(rows, 500, 570, 40)).toEqual({
      first: 510,
      last: 540,
      topSpacer: 510 * 40,
      bottomSpacer: 30 * 40,
    });
    expect(shiftRowWindow(rows, -20, 50, 40).first).toBe(0);
  });

  /**
   * A list of `initial` rows mounted with a given size (jsdom lays nothing out): rows stand
   * ROW_PX apart from the top of the content, spacers included, and frames run when `frame()`
   * is called.
   */
  function mountList(initial: DisplayedMessage[]) {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => frames.push(run));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    let items = initial;
    const render = () => {
      root?.render(
        <MessageList
          conversationKey="bob"
          items={items}
          ready
          emptyText=""
          newestIsOwn={false}
          onNewContent={() => undefined}
          renderRow={(shown) => <div id={`msg-${shown.message.id}`}>{shown.body}</div>}
        />,
      );
    };
    act(render);
    const list = host.querySelector<HTMLElement>(".conversation-list");
    if (!list) throw new Error("no list");
    let scrollTop = 0;
    Object.defineProperties(list, {
      scrollHeight: { get: () => items.length * ROW_PX },
      clientHeight: { get: () => 400 },
      scrollTop: {
        get: () => scrollTop,
        set: (value: number) => {
          scrollTop = Math.max(0, Math.min(value, items.length * ROW_PX - 400));
        },
      },
    });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
      this: HTMLElement,
    ) {
      const index = items.findIndex((shown) => `msg-${shown.message.id}` === this.id);
      return new DOMRect(0, index < 0 ? 0 : index * ROW_PX - scrollTop, 100, ROW_PX);
    });
    return {
      /** Scrolls to `top` without the scroll event, which comes with the next frame. */
      scrollTo: (top: number) => {
        scrollTop = top;
      },
      scrollTop: () => scrollTop,
      frame: () => {
        act(() => {
          list.dispatchEvent(new Event("scroll"));
          for (const run of frames.splice(0)) run(0);
        });
      },
      setItems: (next: DisplayedMessage[]) => {
        items = next;
        act(render);
      },
      items: () => items,
      drawnIds: () =>
        [...list.querySelectorAll("[id^='msg-']")].map((row) => row.id.slice("msg-".length)),
    };
  }

  it("draws the same rows when an older page is read in while the user is scrolled up", () => {
    const list = mountList(range(1000, 2000));
    list.scrollTo(500 * ROW_PX);
    list.frame();
    const before = list.drawnIds();
    expect(before[0]).toBe("01480");

    list.setItems([...range(500, 1000), ...list.items()]);
    expect(list.drawnIds()).toEqual(before);
    // The scroll position followed the rows, so the next look at it draws them again.
    expect(list.scrollTop()).toBe(1000 * ROW_PX);
    list.frame();
    expect(list.drawnIds()).toEqual(before);
  });
});
