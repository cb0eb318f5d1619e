import { useEffect, useMemo, useRef, type RefObject } from "react";
import type { HeldMessage } from "../../stores/chatMessageRecord";
import { useAppSession } from "../app/appSession";
import type { DisplayedMessage, RowRange } from "./decryptForDisplay";
import { useDisplayedConversation } from "./useDisplayedConversation";

/** The rows of a conversation with their bodies, as messaging opened them. */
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
  /** Told the rows the list draws (indices into `rows`), so their bodies are opened first. */
  showingRows: (view: RowRange) => void;
}

/**
 * The messages of one conversation (`source`, as the message store holds them), their bodies
 * opened by messaging at idle time after each change and again when `keyVersion` rises (a peer
 * or group key was learnt). `conversationKey` names the conversation; `load` reads its stored
 * rows into the store when it opens (newest page first, each page showing as it comes).
 */
export function useConversationRows(
  conversationKey: string,
  source: readonly HeldMessage[],
  keyVersion: number,
  load: () => Promise<void>,
): ConversationRows {
  const { messaging } = useAppSession();
  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(() => {
    void loadRef.current();
  }, [conversationKey]);
  const { items, ready, showingRows } = useDisplayedConversation(
    conversationKey,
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
  return { byId, byIdRef, rows: items, textRows, ready, showingRows };
}

/** The source of a conversation that cannot be read yet (no identity loaded). */
export const NO_MESSAGES: readonly HeldMessage[] = [];
