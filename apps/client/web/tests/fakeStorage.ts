import type { KeyValueStorage } from "../src/base/localSettings";

/** An in-memory local storage; `failing` makes every access throw like a disabled storage. */
export class FakeStorage implements KeyValueStorage {
  readonly items = new Map<string, string>();
  failing = false;

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.items.set(key, value);
  }

  getItem(key: string): string | null {
    if (this.failing) throw new Error("storage disabled");
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.failing) throw new Error("storage disabled");
    this.items.set(key, value);
  }

  removeItem(key: string): void {
    if (this.failing) throw new Error("storage disabled");
    this.items.delete(key);
  }
}
