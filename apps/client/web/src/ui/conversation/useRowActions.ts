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

/** Where a conversation's row actions go: the network API's operations for one conversation. */
export interface RowTarget {
  edit(id: string, text: string): Promise<void>;
  remove(id: string): void;
  react(id: string, emoji: string): void;
  /** Sends a failed message again; conversations without retry leave it out. */
  retry?(id: string): Promise<void>;
}

/** The row actions of the direct conversation with `peerId`. */
export function directRowTarget(messaging: Messaging, peerId: string): RowTarget {
  return {
    edit: (id, text) => messaging.sendEditMessage(peerId, id, text),
    remove: (id) => {
      messaging.sendDeleteMessage(peerId, id);
    },
    react: (id, emoji) => {
      messaging.sendReaction(peerId, id, emoji);
    },
    retry: (id) => messaging.retryMessage(peerId, id),
  };
}

/** The row actions of a group conversation (no retry: nothing is queued for members away). */
export function groupRowTarget(messaging: Messaging, groupId: string): RowTarget {
  return {
    edit: (id, text) => messaging.sendGroupEditMessage(groupId, id, text),
    remove: (id) => {
      messaging.sendGroupDeleteMessage(groupId, id);
    },
    react: (id, emoji) => {
      messaging.sendGroupReaction(groupId, id, emoji);
    },
  };
}

/**
 * What a message row can do in one conversation: edit (with the text being edited), delete,
 * retry, reactions and the reaction picker, carried out through `target`. The actions are stable,
 * so memoised rows redraw only for their own changes; `target` and `byId` are read at the moment
 * of use.
 */
export function useRowActions(
  target: RowTarget,
  byId: RefObject<ReadonlyMap<string, DisplayedMessage>>,
): RowActions {
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editText, setEditText] = useState("");
  const [pickerId, setPickerId] = useState<string | null>(null);
  const editingRef = useRef(editingId);
  editingRef.current = editingId;
  const targetRef = useRef(target);
  targetRef.current = target;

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
  const onSaveEdit = useCallback((text: string) => {
    const id = editingRef.current;
    setEditingId(null);
    if (id === null) return;
    targetRef.current.edit(id, text).catch((error: unknown) => {
      log.app.warn("failed to edit message:", errorText(error));
    });
  }, []);
  const onDelete = useCallback((id: string) => {
    targetRef.current.remove(id);
  }, []);
  const onRetry = useCallback((id: string) => {
    targetRef.current.retry?.(id).catch((error: unknown) => {
      log.app.warn("failed to retry message:", errorText(error));
    });
  }, []);
  const onTogglePicker = useCallback((id: string) => {
    setPickerId((open) => (open === id ? null : id));
  }, []);
  const onToggleReaction = useCallback((id: string, emoji: string) => {
    targetRef.current.react(id, emoji);
  }, []);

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
