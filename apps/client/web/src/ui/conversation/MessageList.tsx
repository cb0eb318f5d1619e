import {
  Fragment,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  type MutableRefObject,
  type ReactNode,
} from "react";
import { dayLabel } from "../common/formats";
import { startsNewDay } from "./daySeparator";
import { ArrowDownIcon } from "../common/icons";
import { revealRow } from "./revealRow";
import type { DisplayedMessage, RowRange } from "./decryptForDisplay";
import { useRowWindow } from "./rowWindow";
import { useScrollPinning } from "./scrollPinning";
import "./conversation.css";

export interface MessageListProps {
  /** Changes when another conversation is shown. */
  conversationKey: string;
  items: readonly DisplayedMessage[];
  /** False until the conversation's messages are worked out: no empty text meanwhile. */
  ready: boolean;
  emptyText: string;
  newestIsOwn: boolean;
  /** The end of the list is in view with new content (clears unread, acknowledges). */
  onNewContent: () => void;
  renderRow: (item: DisplayedMessage) => ReactNode;
  /** Told the rows drawn (indices into `items`) whenever they or the items change. */
  onRowsDrawn?: (view: RowRange) => void;
  /** Filled with the list's way of showing one message's row (for search hits). */
  revealRef?: MutableRefObject<((messageId: string) => void) | null>;
}

/**
 * A conversation's rows with day separators, kept at the end while the user is there and drawn
 * in a window above 200 rows; a "Scroll to bottom" button shows while scrolled up.
 */
export function MessageList(props: MessageListProps) {
  const container = useRef<HTMLDivElement | null>(null);
  const { items, revealRef } = props;
  const keyAt = useCallback((index: number) => items[index]?.message.id, [items]);
  const rows = useRowWindow(container, items.length, keyAt);
  const pinning = useScrollPinning({
    container,
    conversationKey: props.conversationKey,
    content: items,
    rowCount: items.length,
    newestIsOwn: props.newestIsOwn,
    onNewContent: props.onNewContent,
  });
  const { onScroll: windowScroll } = rows;
  const { onScroll: pinScroll, followEnd } = pinning;
  const { release } = pinning;
  useEffect(() => {
    if (!revealRef) return;
    revealRef.current = (messageId) => {
      const element = container.current;
      if (!element) return;
      release();
      const index = items.findIndex((item) => item.message.id === messageId);
      // After the frame that lays out what closed meanwhile (the search panel).
      requestAnimationFrame(() => {
        revealRow(element, messageId, index, items.length);
      });
    };
    return () => {
      revealRef.current = null;
    };
  }, [revealRef, items, release]);
  const { first, last } = rows.window;
  useLayoutEffect(() => {
    followEnd();
  }, [first, last, followEnd]);
  const { onRowsDrawn } = props;
  useEffect(() => {
    onRowsDrawn?.({ first, last });
  }, [first, last, items, onRowsDrawn]);
  const onScroll = useCallback(() => {
    pinScroll();
    windowScroll();
  }, [pinScroll, windowScroll]);

  const drawn: ReactNode[] = [];
  for (let i = rows.window.first; i < rows.window.last; i += 1) {
    const item = items[i];
    if (!item) continue;
    const timestamp = item.message.timestamp;
    drawn.push(
      <Fragment key={item.message.id}>
        {startsNewDay(items[i - 1]?.message.timestamp, timestamp) ? (
          <div className="conversation-day" role="separator">
            <span>{dayLabel(timestamp)}</span>
          </div>
        ) : null}
        {props.renderRow(item)}
      </Fragment>,
    );
  }

  return (
    <div className="conversation-list-frame">
      <div className="conversation-list" ref={container} onScroll={onScroll}>
        {props.ready && items.length === 0 ? (
          <p className="conversation-empty">{props.emptyText}</p>
        ) : null}
        {rows.window.topSpacer > 0 ? <div style={{ height: rows.window.topSpacer }} /> : null}
        {drawn}
        {rows.window.bottomSpacer > 0 ? <div style={{ height: rows.window.bottomSpacer }} /> : null}
      </div>
      {pinning.showScrollDown ? (
        <button
          type="button"
          className="conversation-scroll-down"
          aria-label="Scroll to bottom"
          title="Scroll to bottom"
          onClick={pinning.scrollToBottom}
        >
          <ArrowDownIcon />
        </button>
      ) : null}
    </div>
  );
}
