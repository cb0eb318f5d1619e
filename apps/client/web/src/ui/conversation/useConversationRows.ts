import { useEffect, useMemo, useRef, type RefObject } from "react";
import type { HeldMessage } from "../../stores/chatMessageRecord";
import { useAppSession } from "../app/appSession";
import type { DisplayedMessage } from "./decryptForDisplay";
import { useDisplayedConversation } from "./useDisplayedConversation";

/** The rows of a direct conversation with their bodies, as messaging opened them. */
export interface ConversationRows {
  /** Every displayed message, file offers included (for replies and quotes). */
  byId: ReadonlyMap<string, DisplayedMessage>;
  /** The same map, read at the moment of use by stable actions. */
  byIdRef: RefObject<ReadonlyMap<string, DisplayedMessage>>;
  /** The rows drawn: message rows and file cards. */
  rows: readonly DisplayedMessage[];
  /** The text rows, which are read out as they arrive. */
  textRows: readonly DisplayedMessage[];
  /** False until the conversation's first pass is shown. */
  ready: boolean;
}

/**
 * The conversation between the local user and `peerId`, its bodies opened by messaging at idle
 * time after each change (and again when a peer key is learnt). Its stored rows are read when it
 * opens, newest page first; each page shows as it comes.
 */
export function useConversationRows(
  localPeerId: string,
  peerId: string,
  keyVersion: number,
): ConversationRows {
  const { messaging, stores } = useAppSession();
  useEffect(() => {
    if (localPeerId !== "") void stores.messages.loadConversation(localPeerId, peerId);
  }, [stores.messages, localPeerId, peerId]);
  const source =
    localPeerId === "" ? NO_MESSAGES : stores.messages.getConversation(localPeerId, peerId);
  const { items, ready } = useDisplayedConversation(
    `${localPeerId}:${peerId}`,
    source,
    keyVersion,
    messaging.bodies,
  );
  const byId = useMemo(() => new Map(items.map((item) => [item.message.id, item])), [items]);
  // File offers are rows too, drawn as file cards; only text rows are read out as they arrive.
  const textRows = useMemo(
    () => items.filter((item) => item.message.messageType === "text"),
    [items],
  );
  const byIdRef = useRef<ReadonlyMap<string, DisplayedMessage>>(byId);
  byIdRef.current = byId;
  return { byId, byIdRef, rows: items, textRows, ready };
}

const NO_MESSAGES: readonly HeldMessage[] = [];
