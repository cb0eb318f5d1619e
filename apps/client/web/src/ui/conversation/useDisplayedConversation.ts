import { useCallback, useEffect, useRef, useState } from "react";
import type { HeldMessage } from "../../stores/chatMessageRecord";
import {
  focusRange,
  planDecrypt,
  runDecrypt,
  type BodyOpener,
  type DisplayedMessage,
  type RowRange,
  type ShownConversation,
} from "./decryptForDisplay";

interface IdleHost {
  requestIdleCallback?: (task: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
}

/**
 * A page that draws no frames (hidden, or a web view waiting for input) may never report an idle
 * moment, so idle work is run at the latest after this many milliseconds.
 */
export const IDLE_DEADLINE_MS = 100;

/** Runs the task at the next idle moment (a zero-delay timer without idle callbacks), at the
 * latest after `IDLE_DEADLINE_MS`; answers its cancellation. */
export function scheduleIdle(task: () => void): () => void {
  const host = globalThis as IdleHost;
  if (typeof host.requestIdleCallback === "function") {
    const handle = host.requestIdleCallback(task, { timeout: IDLE_DEADLINE_MS });
    return () => host.cancelIdleCallback?.(handle);
  }
  const timer = setTimeout(task, 0);
  return () => {
    clearTimeout(timer);
  };
}

const NOTHING: readonly DisplayedMessage[] = [];

/**
 * The rows the list draws: their indices in the items shown, and the ids of the first and last
 * (which keep when new pages change the indices).
 */
interface DrawnRows {
  view: RowRange;
  firstId: string;
  lastId: string;
}

/** Whether a row of `items` in or near the drawn rows `view` still shows a sealed body. */
function focusWaits(items: readonly DisplayedMessage[], view: RowRange): boolean {
  const { first, last } = focusRange(view, items.length);
  for (let i = first; i < last; i += 1) if (items[i]?.opened === false) return true;
  return false;
}

/**
 * The conversation's messages with bodies opened for display, worked out after each change of the
 * source list or the key version (at once until the conversation first shows, then at idle time),
 * drawn step by step: the rows in and near the view first (the list reports what it draws through
 * `showingRows`), then the rest newest first. A pass waiting for idle starts at once when rows in
 * or near the view still show sealed bodies; work for a superseded state is dropped.
 * `ready` turns true once the conversation's first pass is shown.
 */
export function useDisplayedConversation(
  conversationKey: string,
  source: readonly HeldMessage[],
  keyVersion: number,
  opener: BodyOpener,
): {
  items: readonly DisplayedMessage[];
  ready: boolean;
  showingRows: (view: RowRange) => void;
} {
  const [shown, setShown] = useState<{ key: string; state: ShownConversation } | null>(null);
  const latest = useRef(shown);
  latest.current = shown;
  const openerRef = useRef(opener);
  openerRef.current = opener;
  const drawn = useRef<DrawnRows | null>(null);
  /** Starts the pass waiting for idle now; null while none waits. */
  const wake = useRef<(() => void) | null>(null);

  const shownItems = (): readonly DisplayedMessage[] =>
    latest.current?.key === conversationKey ? latest.current.state.items : NOTHING;
  const shownItemsRef = useRef(shownItems);
  shownItemsRef.current = shownItems;

  const showingRows = useCallback((view: RowRange) => {
    const items = shownItemsRef.current();
    const first = items[view.first];
    const last = items[view.last - 1];
    drawn.current =
      first && last ? { view, firstId: first.message.id, lastId: last.message.id } : null;
    if (wake.current && focusWaits(items, view)) wake.current();
  }, []);

  useEffect(() => {
    let cancelled = false;
    const isCancelled = () => cancelled;
    const pass = () => {
      const current = latest.current?.key === conversationKey ? latest.current.state : null;
      const plan = planDecrypt(current, source, keyVersion);
      // Each step of a long pass is drawn as it is done.
      const progress = (items: readonly DisplayedMessage[]) => {
        if (!cancelled) setShown({ key: conversationKey, state: { items, keyVersion } });
      };
      let indexOf: Map<string, number> | null = null;
      const focus = (): RowRange | null => {
        const rows = drawn.current;
        if (!rows) return null;
        indexOf ??= new Map(source.map((message, i) => [message.id, i]));
        const first = indexOf.get(rows.firstId);
        const last = indexOf.get(rows.lastId);
        if (first === undefined || last === undefined) return null;
        return focusRange({ first, last: last + 1 }, source.length);
      };
      void runDecrypt(
        plan,
        source,
        current?.items ?? NOTHING,
        openerRef.current,
        isCancelled,
        progress,
        focus,
      ).then((items) => {
        if (items === null || cancelled) return;
        if (current && items === current.items && keyVersion === current.keyVersion) return;
        setShown({ key: conversationKey, state: { items, keyVersion } });
      });
    };
    // Until the conversation shows, its newest rows are what the user waits for: their bodies go
    // out at once, ahead of older pages the store reads at idle. Later passes wait for idle,
    // unless rows in or near the view show sealed bodies (they start as soon as that is so).
    if (latest.current?.key !== conversationKey) {
      pass();
      return () => {
        cancelled = true;
      };
    }
    let started = false;
    const start = () => {
      if (started || cancelled) return;
      started = true;
      wake.current = null;
      pass();
    };
    const cancelIdle = scheduleIdle(start);
    wake.current = () => {
      cancelIdle();
      start();
    };
    const rows = drawn.current;
    if (rows && focusWaits(shownItemsRef.current(), rows.view)) wake.current();
    return () => {
      cancelled = true;
      cancelIdle();
      wake.current = null;
    };
  }, [conversationKey, source, keyVersion]);

  if (shown?.key !== conversationKey) return { items: NOTHING, ready: false, showingRows };
  return { items: shown.state.items, ready: true, showingRows };
}
