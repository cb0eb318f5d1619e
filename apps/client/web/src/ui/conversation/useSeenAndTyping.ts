import { useCallback, useEffect, useMemo } from "react";
import { useAppSession } from "../app/appSession";
import { TypingSignal } from "./composerRules";

/**
 * The conversation's read side and typing signal: `markSeen` clears the peer's unread count and
 * sends read receipts (once on mount, then whenever new content is seen); `typing` tells the peer
 * while the user types, and is disposed with the view.
 */
export function useSeenAndTyping(peerId: string): { markSeen: () => void; typing: TypingSignal } {
  const { messaging, stores } = useAppSession();
  const { messages } = stores;
  const markSeen = useCallback(() => {
    messages.unread.clear(peerId);
    messaging.sendReadReceipts(peerId);
  }, [messages, messaging, peerId]);

  useEffect(() => {
    markSeen();
  }, [markSeen]);

  const typing = useMemo(
    () =>
      new TypingSignal((isTyping) => {
        messaging.sendTypingIndicator(peerId, isTyping);
      }),
    [messaging, peerId],
  );
  useEffect(
    () => () => {
      typing.dispose();
    },
    [typing],
  );
  return { markSeen, typing };
}
