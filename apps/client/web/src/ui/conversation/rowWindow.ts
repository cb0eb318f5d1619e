import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { rowElement } from "./revealRow";

/** Up to this many rows the list draws every row. */
export const WINDOWING_THRESHOLD = 200;
/** Rows drawn beyond each edge of the visible part. */
export const OVERSCAN_ROWS = 20;
export const MIN_ROW_HEIGHT = 24;
export const MAX_ROW_HEIGHT = 80;

/** The rows to draw: indices first (inclusive) to last (exclusive) and the spacers around them. */
export interface RowWindow {
  first: number;
  last: number;
  topSpacer: number;
  bottomSpacer: number;
}

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

/**
 * Which of `count` rows to draw for the container's scroll position. Up to 200 rows: all of them,
 * no spacers. Above: the visible rows plus 20 on each side, the row height estimated from the
 * scroll height and held to 24..80 px.
 */
export function computeRowWindow(count: number, metrics: ScrollMetrics): RowWindow {
  if (count <= WINDOWING_THRESHOLD) return { first: 0, last: count, topSpacer: 0, bottomSpacer: 0 };
  const height = rowHeight(metrics.scrollHeight / count);
  const topRow = Math.floor(metrics.scrollTop / height);
  const first = Math.max(0, topRow - OVERSCAN_ROWS);
  const last = Math.min(count, topRow + Math.ceil(metrics.clientHeight / height) + OVERSCAN_ROWS);
  return {
    first,
    last,
    topSpacer: first * height,
    bottomSpacer: Math.max(0, count - last) * height,
  };
}

/** A row height estimate held to 24..80 px. */
function rowHeight(estimate: number): number {
  return Math.min(MAX_ROW_HEIGHT, Math.max(MIN_ROW_HEIGHT, estimate));
}

/**
 * The same rows after `by` rows were put in before them (negative: taken out): the window moves
 * by as many rows, its spacers `height` px per row.
 */
export function shiftRowWindow(
  rows: RowWindow,
  by: number,
  count: number,
  height: number,
): RowWindow {
  const first = Math.min(count, Math.max(0, rows.first + by));
  const last = Math.min(count, Math.max(first, rows.last + by));
  return { first, last, topSpacer: first * height, bottomSpacer: (count - last) * height };
}

/** The first drawn row: its key, its index and its distance from the list's top edge. */
interface Anchor {
  key: string;
  index: number;
  top: number;
}

/** How many places the anchor's row moved in the list; 0 when it is in place or gone. */
export function anchorMoved(
  anchor: { key: string; index: number } | null,
  keyAt: (index: number) => string | undefined,
  count: number,
): number {
  if (!anchor || keyAt(anchor.index) === anchor.key) return 0;
  for (let i = 0; i < count; i += 1) if (keyAt(i) === anchor.key) return i - anchor.index;
  return 0;
}

function sameWindow(a: RowWindow, b: RowWindow): boolean {
  return (
    a.first === b.first &&
    a.last === b.last &&
    a.topSpacer === b.topSpacer &&
    a.bottomSpacer === b.bottomSpacer
  );
}

/**
 * The window of a scrolling list container: recomputed when the row count changes and at most
 * once per animation frame while scrolling. `onScroll` goes on the container. With `keyAt` (the
 * message id of each row, drawn as `msg-<id>`) the rows in view keep their place when rows are
 * put in or taken out before them (an older page read in), instead of the window, which counts
 * rows from the top, drawing other rows at the same scroll position.
 */
export function useRowWindow(
  container: RefObject<HTMLElement | null>,
  count: number,
  keyAt?: (index: number) => string | undefined,
): { window: RowWindow; onScroll: () => void } {
  const [computed, setComputed] = useState<RowWindow>(() => computeRowWindow(count, zeroMetrics));
  const frame = useRef<number | null>(null);
  const previousCount = useRef(count);
  const countRef = useRef(count);
  countRef.current = count;
  const anchor = useRef<Anchor | null>(null);

  const recompute = useCallback(() => {
    const element = container.current;
    const metrics = element ? metricsOf(element) : zeroMetrics;
    const next = computeRowWindow(countRef.current, metrics);
    setComputed((current) => (sameWindow(current, next) ? current : next));
  }, [container]);

  /** Takes note of the first drawn row and where it stands. */
  const noteAnchor = useCallback(
    (first: number) => {
      const element = container.current;
      const key = keyAt?.(first);
      const row = element && key !== undefined ? rowElement(element, key) : null;
      anchor.current =
        element && row && key !== undefined
          ? { key, index: first, top: topWithin(element, row) }
          : null;
    },
    [container, keyAt],
  );

  useEffect(() => {
    recompute();
  }, [count, recompute]);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const onScroll = useCallback(() => {
    if (countRef.current <= WINDOWING_THRESHOLD) return;
    // The first drawn row is still the same one until the window is recomputed.
    const held = anchor.current;
    if (held) noteAnchor(held.index);
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      recompute();
    });
  }, [recompute, noteAnchor]);

  let shown =
    count <= WINDOWING_THRESHOLD ? computeRowWindow(count, zeroMetrics) : clampTo(computed, count);
  const moved =
    keyAt && count > WINDOWING_THRESHOLD ? anchorMoved(anchor.current, keyAt, count) : 0;
  if (moved !== 0) {
    // Spacers at the height the list is laid out with now, before these rows are drawn.
    const element = container.current;
    const height = rowHeight((element?.scrollHeight ?? 0) / Math.max(1, previousCount.current));
    shown = shiftRowWindow(computed, moved, count, height);
  }

  useLayoutEffect(() => {
    previousCount.current = count;
    const element = container.current;
    const held = anchor.current;
    if (moved !== 0 && element && held) {
      // Scroll by what the anchor's row moved on screen (nothing when the engine's own scroll
      // anchoring already held it), then keep the moved window.
      const row = rowElement(element, held.key);
      if (row) element.scrollTop += topWithin(element, row) - held.top;
      setComputed(shown);
    }
    noteAnchor(shown.first);
  }, [count, container, moved, shown, noteAnchor]);

  return { window: shown, onScroll };
}

/** A row's distance from its scrolling container's top edge, in px. */
function topWithin(container: HTMLElement, row: HTMLElement): number {
  return row.getBoundingClientRect().top - container.getBoundingClientRect().top;
}

const zeroMetrics: ScrollMetrics = { scrollTop: 0, scrollHeight: 0, clientHeight: 0 };

function metricsOf(element: HTMLElement): ScrollMetrics {
  return {
    scrollTop: element.scrollTop,
    scrollHeight: element.scrollHeight,
    clientHeight: element.clientHeight,
  };
}

/** A window computed for an older count, kept inside the current one until recomputed. */
function clampTo(rows: RowWindow, count: number): RowWindow {
  if (rows.last <= count) return rows;
  const last = count;
  return { ...rows, first: Math.min(rows.first, last), last };
}
