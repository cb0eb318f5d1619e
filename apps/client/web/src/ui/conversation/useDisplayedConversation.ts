import { useEffect, useRef, useState } from "react";
import type { HeldMessage } from "../../stores/chatMessageRecord";
import {
  planDecrypt,
  runDecrypt,
  type BodyOpener,
  type DisplayedMessage,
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
 * The conversation's messages with bodies opened for display, worked out after each change of the
 * source list or the key version (at once until the conversation first shows, then at idle time),
 * newest first and drawn step by step; work for a superseded state is dropped.
 * `ready` turns true once the conversation's first pass is shown.
 */
export function useDisplayedConversation(
  conversationKey: string,
  source: readonly HeldMessage[],
  keyVersion: number,
  opener: BodyOpener,
): { items: readonly DisplayedMessage[]; ready: boolean } {
  const [shown, setShown] = useState<{ key: string; state: ShownConversation } | null>(null);
  const latest = useRef(shown);
  latest.current = shown;
  const openerRef = useRef(opener);
  openerRef.current = opener;

  useEffect(() => {
    let cancelled = false;
    const isCancelled = () => cancelled;
    const pass = () => {
      const current = latest.current?.key === conversationKey ? latest.current.state : null;
      const plan = planDecrypt(current, source, keyVersion);
      // Each step of a long pass is drawn as it is done, newest rows first.
      const progress = (items: readonly DisplayedMessage[]) => {
        if (!cancelled) setShown({ key: conversationKey, state: { items, keyVersion } });
      };
      void runDecrypt(
        plan,
        source,
        current?.items ?? NOTHING,
        openerRef.current,
        isCancelled,
        progress,
      ).then((items) => {
        if (items === null || cancelled) return;
        if (current && items === current.items && keyVersion === current.keyVersion) return;
        setShown({ key: conversationKey, state: { items, keyVersion } });
      });
    };
    // Until the conversation shows, its newest rows are what the user waits for: their bodies go
    // out at once, ahead of older pages the store reads at idle. Later passes wait for idle.
    if (latest.current?.key !== conversationKey) {
      pass();
      return () => {
        cancelled = true;
      };
    }
    const cancelIdle = scheduleIdle(pass);
    return () => {
      cancelled = true;
      cancelIdle();
    };
  }, [conversationKey, source, keyVersion]);

  if (shown?.key !== conversationKey) return { items: NOTHING, ready: false };
  return { items: shown.state.items, ready: true };
}
