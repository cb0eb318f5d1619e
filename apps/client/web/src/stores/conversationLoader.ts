import { errorText } from "../base/errorText";
import { log } from "../base/logger";
import { whenIdle } from "../base/whenIdle";
import type { ChatMessageRow } from "./chatMessageRecord";

/** The first page of a conversation: what its view draws first. */
export const FIRST_PAGE_ROWS = 200;
/** Every later page, older rows. */
export const LATER_PAGE_ROWS = 2000;

/** A later page is read at the next idle moment, or after this long (a hidden page has none). */
const PAGE_IDLE_DEADLINE_MS = 100;

/** Reads the newest `limit` rows of one conversation below `beforeId` ("" for the newest). */
export type PageReader = (beforeId: string, limit: number) => Promise<ChatMessageRow[]>;

/**
 * Which stored conversations are still to be read into memory, and the reads themselves: newest
 * page first, then older pages until the conversation is whole, each at the page's next idle
 * moment, so that what a view does with the newest rows (opening the bodies it shows) goes to the
 * native core first. A conversation not marked stored has nothing in the database that is not held
 * already.
 */
export class ConversationLoader {
  /** Conversations with rows that are in the database only. */
  private readonly unread = new Set<string>();
  private readonly running = new Map<string, Promise<void>>();
  /** One token per running read; `forget` and `clear` drop it, and the read takes no more. */
  private readonly tokens = new Map<string, object>();

  /** `take` holds one page's rows (those neither held nor deleted) and tells the views. */
  constructor(private readonly take: (rows: readonly ChatMessageRow[]) => void) {}

  /** Marks conversations as having stored rows that are not held. */
  markStored(keys: Iterable<string>): void {
    for (const key of keys) this.unread.add(key);
  }

  /** True when every stored row of the conversation is held (or being read is not needed). */
  isLoaded(key: string): boolean {
    return !this.unread.has(key);
  }

  /**
   * Reads the conversation's rows in pages, newest first, each held as it comes; resolves when
   * the conversation is whole, at once when it is. A failing read is logged and ends the load
   * (the conversation stays marked, so a later load tries again).
   */
  load(key: string, read: PageReader): Promise<void> {
    if (!this.unread.has(key)) return Promise.resolve();
    const running = this.running.get(key);
    if (running) return running;
    const loading = this.readPages(key, read).finally(() => {
      this.running.delete(key);
    });
    this.running.set(key, loading);
    return loading;
  }

  /** Forgets a conversation (e.g. deleted): nothing of it is stored any more. */
  forget(key: string): void {
    this.unread.delete(key);
    this.tokens.delete(key);
  }

  clear(): void {
    this.unread.clear();
    this.tokens.clear();
  }

  private async readPages(key: string, read: PageReader): Promise<void> {
    const token = {};
    this.tokens.set(key, token);
    let beforeId = "";
    let limit = FIRST_PAGE_ROWS;
    try {
      for (;;) {
        const rows = await read(beforeId, limit);
        if (this.tokens.get(key) !== token) return;
        this.take(rows);
        const oldest = rows[0];
        if (rows.length < limit || !oldest) break;
        beforeId = oldest.id;
        limit = LATER_PAGE_ROWS;
        await new Promise<void>((resolve) => {
          whenIdle(resolve, PAGE_IDLE_DEADLINE_MS);
        });
        if (this.tokens.get(key) !== token) return;
      }
      this.unread.delete(key);
    } catch (error) {
      log.db.warn("failed to load conversation from SQLite:", errorText(error));
    } finally {
      if (this.tokens.get(key) === token) this.tokens.delete(key);
    }
  }
}
