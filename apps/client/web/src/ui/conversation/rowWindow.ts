import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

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
  const estimate = metrics.scrollHeight / count;
  const height = Math.min(MAX_ROW_HEIGHT, Math.max(MIN_ROW_HEIGHT, estimate));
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
 * once per animation frame while scrolling. `onScroll` goes on the container.
 */
export function useRowWindow(
  container: RefObject<HTMLElement | null>,
  count: number,
): { window: RowWindow; onScroll: () => void } {
  const [computed, setComputed] = useState<RowWindow>(() => computeRowWindow(count, zeroMetrics));
  const frame = useRef<number | null>(null);
  const countRef = useRef(count);
  countRef.current = count;

  const recompute = useCallback(() => {
    const element = container.current;
    const metrics = element ? metricsOf(element) : zeroMetrics;
    const next = computeRowWindow(countRef.current, metrics);
    setComputed((current) => (sameWindow(current, next) ? current : next));
  }, [container]);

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
    if (countRef.current <= WINDOWING_THRESHOLD || frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      recompute();
    });
  }, [recompute]);

  // Below the threshold the window follows the count directly, without waiting for the effect.
  const shown =
    count <= WINDOWING_THRESHOLD ? computeRowWindow(count, zeroMetrics) : clampTo(computed, count);
  return { window: shown, onScroll };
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
