import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { log } from "../base/logger";

/**
 * The last known display name of each peer. A name learned from a peer is also written to the
 * peer's pinned-key row; names seeded from those rows at start are not written again.
 */
export class NameDirectory {
  private readonly names = new Map<string, string>();

  constructor(
    private readonly invoke: Invoke,
    /** The sender name of the newest held message from the peer that has a non-empty one. */
    private readonly newestSenderName: (peerId: string) => string | undefined,
  ) {}

  /**
   * Stores a non-empty name and persists it; an empty name, and the name already held (every
   * message carries its sender's name), cost nothing.
   */
  set(peerId: string, name: string): void {
    if (name === "" || this.names.get(peerId) === name) return;
    this.names.set(peerId, name);
    this.invoke("db_update_known_key_display_name", { peerId, displayName: name }).catch(
      (error: unknown) => {
        log.db.warn("failed to persist display name:", errorText(error));
      },
    );
  }

  /** Takes a name from the pinned keys at start, without persisting it again. */
  seed(peerId: string, name: string): void {
    if (name !== "") this.names.set(peerId, name);
  }

  get(peerId: string): string | undefined {
    return this.names.get(peerId) ?? this.newestSenderName(peerId);
  }

  /** The known name, or "Unknown (" and the last 6 characters of the peer ID ")". */
  nameOrUnknown(peerId: string): string {
    return this.get(peerId) ?? `Unknown (${peerId.slice(-6)})`;
  }
}
