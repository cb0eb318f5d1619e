/** How long a seen key marks later arrivals as duplicates. */
export const REPLAY_WINDOW_MS = 300_000;

/** Old keys are swept only once the map passes this many. */
const PRUNE_ABOVE = 10_000;

/**
 * Remembers keys of applied messages (reactions, edits, deletions) for five minutes, so that a
 * replayed copy is ignored. A duplicate does not refresh the time its key was first seen.
 */
export class ReplayFilter {
  private readonly seen = new Map<string, number>();

  /** True when the key was seen less than five minutes ago; otherwise records it and answers false. */
  isDuplicate(key: string, now: number): boolean {
    const first = this.seen.get(key);
    if (first !== undefined && now - first < REPLAY_WINDOW_MS) return true;
    this.seen.set(key, now);
    if (this.seen.size > PRUNE_ABOVE) {
      for (const [entry, time] of this.seen) {
        if (now - time >= REPLAY_WINDOW_MS) this.seen.delete(entry);
      }
    }
    return false;
  }

  get size(): number {
    return this.seen.size;
  }
}

export const replayKeys = {
  reaction: (action: "add" | "remove", peerId: string, messageId: string, emoji: string) =>
    `reaction:${action}:${peerId}:${messageId}:${emoji}`,
  edit: (peerId: string, messageId: string, newBody: string) =>
    `edit:${peerId}:${messageId}:${newBody}`,
  delete: (peerId: string, messageId: string) => `delete:${peerId}:${messageId}`,
};
