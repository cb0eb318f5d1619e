import { describe, expect, it } from "vitest";
import { computeRowWindow } from "../../src/ui/conversation/rowWindow";
import { isAtEnd, onContentChange, onScrolled } from "../../src/ui/conversation/scrollPinning";

describe("row windowing", () => {
  it("draws 200 rows whole and windows 201", () => {
    const metrics = { scrollTop: 0, scrollHeight: 200 * 50, clientHeight: 500 };
    expect(computeRowWindow(200, metrics)).toEqual({
      first: 0,
      last: 200,
      topSpacer: 0,
      bottomSpacer: 0,
    });
    // 201 rows of 50 px at the top: 10 visible + 20 overscan below, nothing above.
    const windowed = computeRowWindow(201, { ...metrics, scrollHeight: 201 * 50 });
    expect(windowed).toEqual({ first: 0, last: 30, topSpacer: 0, bottomSpacer: 171 * 50 });
  });

  it("keeps 20 rows either side of the visible part, spacers standing in for the rest", () => {
    const rows = computeRowWindow(1000, {
      scrollTop: 500 * 40,
      scrollHeight: 1000 * 40,
      clientHeight: 400,
    });
    expect(rows).toEqual({ first: 480, last: 530, topSpacer: 480 * 40, bottomSpacer: 470 * 40 });
    // At the very end the window stops at the last row.
    const end = computeRowWindow(1000, {
      scrollTop: 1000 * 40 - 400,
      scrollHeight: 1000 * 40,
      clientHeight: 400,
    });
    expect([end.last, end.bottomSpacer]).toEqual([1000, 0]);
  });

  it.each([
    // The estimated height is held to 24..80 px.
    { label: "rows too small", scrollHeight: 1000 * 5, height: 24 },
    { label: "rows too tall", scrollHeight: 1000 * 300, height: 80 },
    { label: "nothing laid out yet", scrollHeight: 0, height: 24 },
  ])("clamps the row height estimate: $label", ({ scrollHeight, height }) => {
    const rows = computeRowWindow(1000, { scrollTop: 4800, scrollHeight, clientHeight: 480 });
    const top = Math.floor(4800 / height);
    expect(rows.first).toBe(top - 20);
    expect(rows.last).toBe(top + Math.ceil(480 / height) + 20);
    expect(rows.topSpacer).toBe(rows.first * height);
    expect(rows.bottomSpacer).toBe((1000 - rows.last) * height);
  });
});

describe("scroll pinning", () => {
  it("counts as at the end below 80 px from the bottom", () => {
    const at = (scrollTop: number) => isAtEnd({ scrollTop, scrollHeight: 1000, clientHeight: 400 });
    expect(at(600)).toBe(true);
    expect(at(521)).toBe(true);
    expect(at(520)).toBe(false);
    expect(at(0)).toBe(false);
  });

  it("follows new content only while pinned, except the user's own new message", () => {
    expect(onContentChange(true, true, false)).toEqual({ pinned: true, scrollToEnd: true });
    // Scrolled up: a received message leaves the position alone.
    expect(onContentChange(false, true, false)).toEqual({ pinned: false, scrollToEnd: false });
    // Scrolled up: a sent message pins again and scrolls into view.
    expect(onContentChange(false, true, true)).toEqual({ pinned: true, scrollToEnd: true });
    // A removal whose newest message is own does not pull the list down.
    expect(onContentChange(false, false, true)).toEqual({ pinned: false, scrollToEnd: false });
  });

  it("reports content as seen when a scroll reaches the end, not while staying there", () => {
    const end = { scrollTop: 600, scrollHeight: 1000, clientHeight: 400 };
    const up = { ...end, scrollTop: 100 };
    expect(onScrolled(false, end)).toEqual({ pinned: true, reachedEnd: true });
    expect(onScrolled(true, end)).toEqual({ pinned: true, reachedEnd: false });
    expect(onScrolled(true, up)).toEqual({ pinned: false, reachedEnd: false });
  });
});
