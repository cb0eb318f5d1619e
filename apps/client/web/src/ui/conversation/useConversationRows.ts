import { useMemo, useRef, type RefObject } from "react";
import type { HeldMessage } from "../../stores/chatMessageRecord";
import { useAppSession } from "../app/appSession";
import type { DisplayedMessage } from "./decryptForDisplay";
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
}

/**
 * The messages of one conversation (`source`, as the message store holds them), their bodies
 * opened by messaging at idle time after each change and again when `keyVersion` rises (a peer
 * or group key was learnt). `conversationKey` names the conversation.
 */
export function useConversationRows(
  conversationKey: string,
  source: readonly HeldMessage[],
  keyVersion: number,
): ConversationRows {
  const { messaging } = useAppSession();
  const { items, ready } = useDisplayedConversation(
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
  return { byId, byIdRef, rows: items, textRows, ready };
}

/** The source of a conversation that cannot be read yet (no identity loaded). */
export const NO_MESSAGES: readonly HeldMessage[] = [];
