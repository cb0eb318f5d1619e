import type { ChatMessage } from "./chatMessageRecord";

export const DECRYPTED_CACHE_BOUND = 5000;

/**
 * Told the id of every message whose plaintext a cache takes in. Unset in shipped pages; the
 * end-to-end hooks set it to time when bodies were opened.
 */
export const decryptedBodyProbe: { onCached: ((messageId: string) => void) | null } = {
  onCached: null,
};

/** The cache key of a message: its id, or for an edited message its id and edit time. */
export function decryptedBodyKey(message: Pick<ChatMessage, "id" | "edited" | "editedAt">): string {
  return message.edited === true ? `${message.id}:${String(message.editedAt ?? 0)}` : message.id;
}

/**
 * Plaintexts of encrypted bodies the views have opened, at most 5000 (the oldest-inserted go
 * first). An edit changes the key, so the old plaintext is never shown for the new body.
 */
export class DecryptedBodyCache {
  private readonly entries = new Map<string, string>();

  constructor(private readonly bound = DECRYPTED_CACHE_BOUND) {}

  get(message: Pick<ChatMessage, "id" | "edited" | "editedAt">): string | undefined {
    return this.entries.get(decryptedBodyKey(message));
  }

  set(message: Pick<ChatMessage, "id" | "edited" | "editedAt">, plaintext: string): void {
    const key = decryptedBodyKey(message);
    this.entries.delete(key);
    this.entries.set(key, plaintext);
    decryptedBodyProbe.onCached?.(message.id);
    while (this.entries.size > this.bound) {
      const oldest = this.entries.keys().next();
      if (oldest.done === true) break;
      this.entries.delete(oldest.value);
    }
  }

  /** Removes the entry stored under the plain id. */
  deleteId(id: string): void {
    this.entries.delete(id);
  }

  clear(): void {
    this.entries.clear();
  }

  get size(): number {
    return this.entries.size;
  }
}
