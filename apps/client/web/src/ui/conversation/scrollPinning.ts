import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { ScrollMetrics } from "./rowWindow";

/** Closer to the bottom than this counts as being at the end of the list. */
export const PIN_DISTANCE_PX = 80;

export function isAtEnd(metrics: ScrollMetrics): boolean {
  return metrics.scrollHeight - metrics.scrollTop - metrics.clientHeight < PIN_DISTANCE_PX;
}

/** What the list does when its content changed. */
export interface ContentChangeDecision {
  pinned: boolean;
  /** Jump to the end and report the new content as seen. */
  scrollToEnd: boolean;
}

/**
 * A change of the list's content: a list that grew with the user's own message pins again (a
 * sent message always comes into view); while pinned the list follows the end.
 */
export function onContentChange(
  pinned: boolean,
  grew: boolean,
  newestIsOwn: boolean,
): ContentChangeDecision {
  const pin = pinned || (grew && newestIsOwn);
  return { pinned: pin, scrollToEnd: pin };
}

/** A scroll: pinned is whether the list is at the end; reaching the end reports content as seen. */
export function onScrolled(
  wasPinned: boolean,
  metrics: ScrollMetrics,
): { pinned: boolean; reachedEnd: boolean } {
  const pinned = isAtEnd(metrics);
  return { pinned, reachedEnd: pinned && !wasPinned };
}

export interface ScrollPinningInput {
  container: RefObject<HTMLElement | null>;
  /** Changes when another conversation is shown. */
  conversationKey: string;
  /** A new value whenever rows were added or removed. */
  content: unknown;
  rowCount: number;
  newestIsOwn: boolean;
  /** The shown content has been seen (at the end of the list). */
  onNewContent: () => void;
}

export interface ScrollPinning {
  showScrollDown: boolean;
  onScroll: () => void;
  /** The scroll-down button: pins, scrolls smoothly to the end, reports the content as seen. */
  scrollToBottom: () => void;
  /** Rows were drawn or dropped (the window moved): a pinned list pushed off its end returns. */
  followEnd: () => void;
  /** The list is about to be moved away from its end on purpose (showing a search hit). */
  release: () => void;
}

/** Keeps a message list at its end while the user is there, and only then. */
export function useScrollPinning(input: ScrollPinningInput): ScrollPinning {
  const { container, conversationKey, content, rowCount, newestIsOwn } = input;
  const pinned = useRef(true);
  const [showScrollDown, setShowScrollDown] = useState(false);
  const onNewContent = useRef(input.onNewContent);
  onNewContent.current = input.onNewContent;
  const lastCount = useRef(rowCount);

  const jumpToEnd = useCallback(() => {
    const element = container.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [container]);

  useLayoutEffect(() => {
    pinned.current = true;
    setShowScrollDown(false);
    jumpToEnd();
  }, [conversationKey, jumpToEnd]);

  useLayoutEffect(() => {
    const grew = rowCount > lastCount.current;
    lastCount.current = rowCount;
    const decision = onContentChange(pinned.current, grew, newestIsOwn);
    pinned.current = decision.pinned;
    if (!decision.scrollToEnd) return;
    setShowScrollDown(false);
    jumpToEnd();
    // An empty list holds nothing to be seen.
    if (rowCount > 0) onNewContent.current();
    // Only a change of content counts; the other inputs are read at that moment.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [content, conversationKey, jumpToEnd]);

  // A frame that changed height (a panel or banner above opened or closed) is no move of the
  // user's: a pinned list stays at its end.
  const lastHeight = useRef<number | null>(null);
  const resized = useCallback((): boolean => {
    const element = container.current;
    if (!element) return false;
    const height = element.clientHeight;
    const before = lastHeight.current;
    lastHeight.current = height;
    if (before === null || before === height) return false;
    if (pinned.current) jumpToEnd();
    return true;
  }, [container, jumpToEnd]);

  useEffect(() => {
    const element = container.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      resized();
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
    };
  }, [container, resized]);

  const onScroll = useCallback(() => {
    const element = container.current;
    if (!element || resized()) return;
    const next = onScrolled(pinned.current, element);
    pinned.current = next.pinned;
    setShowScrollDown(!next.pinned);
    if (next.reachedEnd) onNewContent.current();
  }, [container, resized]);

  const scrollToBottom = useCallback(() => {
    pinned.current = true;
    setShowScrollDown(false);
    const element = container.current;
    element?.scrollTo({ top: element.scrollHeight, behavior: "smooth" });
    onNewContent.current();
  }, [container]);

  const followEnd = useCallback(() => {
    const element = container.current;
    // Only a list pushed away from its end moves: small scrolls of the user's stay where they are.
    if (element && pinned.current && !isAtEnd(element)) jumpToEnd();
  }, [container, jumpToEnd]);

  const release = useCallback(() => {
    pinned.current = false;
    setShowScrollDown(true);
  }, []);

  return { showScrollDown, onScroll, scrollToBottom, followEnd, release };
}
