import type { Invoke } from "../native/bridgeMessages";
import { errorText } from "../base/errorText";
import { log } from "../base/logger";
import { InsertionOrderedSet } from "./insertionOrderedSet";

export const DELETED_IDS_BOUND = 50_000;

/**
 * The ids of deleted messages, which never return: at most 50000 in memory (the oldest-inserted
 * go first), all of them loaded at start after the database pruned its list to that many.
 */
export class DeletedIds {
  private readonly ids = new InsertionOrderedSet(DELETED_IDS_BOUND);

  constructor(private readonly invoke: Invoke) {}

  has(id: string): boolean {
    return this.ids.has(id);
  }

  add(id: string): void {
    this.ids.add(id);
  }

  clear(): void {
    this.ids.clear();
  }

  /** Prunes the stored list, then reads it; a failure is logged and leaves the memory as it is. */
  async load(): Promise<void> {
    try {
      const pruned = await this.invoke<number>("db_prune_deleted_ids", {
        maxKeep: DELETED_IDS_BOUND,
      });
      if (pruned > 0) log.db.info(`pruned ${pruned} stale deleted message IDs`);
      const ids = await this.invoke<string[]>("db_get_deleted_message_ids");
      for (const id of ids) this.ids.addUnbounded(id);
      log.db.info(`loaded ${ids.length} deleted message IDs`);
    } catch (error) {
      log.db.warn("failed to load deleted message IDs:", errorText(error));
    }
  }
}
