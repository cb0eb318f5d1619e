import { useCallback, useEffect } from "react";
import { useAppSession } from "../app/appSession";

/**
 * The group's read side: `markSeen` clears the group's unread count and sends the group's read
 * receipts; it runs when the view opens and whenever the window regains the focus.
 */
export function useGroupSeen(groupId: string): () => void {
  const { messaging, stores } = useAppSession();
  const markSeen = useCallback(() => {
    stores.messages.unread.clear(groupId);
    messaging.sendGroupReadReceipts(groupId);
  }, [stores, messaging, groupId]);

  useEffect(() => {
    markSeen();
    window.addEventListener("focus", markSeen);
    return () => {
      window.removeEventListener("focus", markSeen);
    };
  }, [markSeen]);
  return markSeen;
}
