import { useCallback, useRef } from "react";
import type { ReactionStore } from "../../stores/reactionStore";

type Reactions = ReadonlyMap<string, readonly string[]>;

function sameReactions(a: Reactions, b: Reactions): boolean {
  if (a.size !== b.size) return false;
  for (const [emoji, peers] of a) {
    const other = b.get(emoji);
    if (!other || other.length !== peers.length || other.some((peer, i) => peer !== peers[i])) {
      return false;
    }
  }
  return true;
}

/**
 * A message's reactions for its row: the same object as last time while they are unchanged, so
 * a memoised row does not redraw for other messages' reactions. Called during rendering.
 */
export function useReactionLookup(
  reactions: ReactionStore,
): (messageId: string) => Reactions | undefined {
  const last = useRef(new Map<string, Reactions>());
  return useCallback(
    (messageId: string) => {
      const fresh = reactions.getReactions(messageId);
      const before = last.current.get(messageId);
      if (!fresh) {
        last.current.delete(messageId);
        return undefined;
      }
      if (before && sameReactions(before, fresh)) return before;
      last.current.set(messageId, fresh);
      return fresh;
    },
    [reactions],
  );
}
