import { useCallback, useRef, useState, type RefObject } from "react";
import { errorText } from "../../base/errorText";
import { log } from "../../base/logger";
import type { Messaging } from "../../messaging/messaging";
import type { DisplayedMessage } from "./decryptForDisplay";

/** The row state and actions of one conversation; the actions stay stable across redraws. */
export interface RowActions {
  editingId: string | null;
  editText: string;
  pickerId: string | null;
  setEditText: (text: string) => void;
  onStartEdit: (id: string) => void;
  onCancelEdit: () => void;
  onSaveEdit: (text: string) => void;
  onDelete: (id: string) => void;
  onRetry: (id: string) => void;
  onTogglePicker: (id: string) => void;
  onToggleReaction: (id: string, emoji: string) => void;
}

/**
 * What a message row can do in the conversation with `peerId`: edit (with the text being edited),
 * delete, retry, reactions and the reaction picker. The actions are stable, so memoised rows
 * redraw only for their own changes; `byId` is read at the moment of use.
 */
export function useRowActions(
  messaging: Messaging,
  peerId: string,
  byId: RefObject<ReadonlyMap<string, DisplayedMessage>>,
): RowActions {
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editText, setEditText] = useState("");
  const [pickerId, setPickerId] = useState<string | null>(null);
  const editingRef = useRef(editingId);
  editingRef.current = editingId;

  const onStartEdit = useCallback(
    (id: string) => {
      setEditingId(id);
      setEditText(byId.current?.get(id)?.body ?? "");
    },
    [byId],
  );
  const onCancelEdit = useCallback(() => {
    setEditingId(null);
  }, []);
  const onSaveEdit = useCallback(
    (text: string) => {
      const id = editingRef.current;
      setEditingId(null);
      if (id === null) return;
      messaging.sendEditMessage(peerId, id, text).catch((error: unknown) => {
        log.app.warn("failed to edit message:", errorText(error));
      });
    },
    [messaging, peerId],
  );
  const onDelete = useCallback(
    (id: string) => {
      messaging.sendDeleteMessage(peerId, id);
    },
    [messaging, peerId],
  );
  const onRetry = useCallback(
    (id: string) => {
      messaging.retryMessage(peerId, id).catch((error: unknown) => {
        log.app.warn("failed to retry message:", errorText(error));
      });
    },
    [messaging, peerId],
  );
  const onTogglePicker = useCallback((id: string) => {
    setPickerId((open) => (open === id ? null : id));
  }, []);
  const onToggleReaction = useCallback(
    (id: string, emoji: string) => {
      messaging.sendReaction(peerId, id, emoji);
    },
    [messaging, peerId],
  );

  return {
    editingId,
    editText,
    pickerId,
    setEditText,
    onStartEdit,
    onCancelEdit,
    onSaveEdit,
    onDelete,
    onRetry,
    onTogglePicker,
    onToggleReaction,
  };
}
