/**
 * A set of ids that remembers insertion order and, when given a bound, removes its oldest-inserted
 * ids as soon as an insertion takes it past the bound.
 */
export class InsertionOrderedSet {
  private readonly ids = new Set<string>();

  constructor(private readonly bound = Number.POSITIVE_INFINITY) {}

  has(id: string): boolean {
    return this.ids.has(id);
  }

  /** Adds the id (an id already held keeps its place) and trims to the bound. */
  add(id: string): void {
    if (this.ids.has(id)) return;
    this.ids.add(id);
    this.trim();
  }

  /** Adds without trimming: for ids loaded at start, which are bounded elsewhere. */
  addUnbounded(id: string): void {
    this.ids.add(id);
  }

  delete(id: string): boolean {
    return this.ids.delete(id);
  }

  clear(): void {
    this.ids.clear();
  }

  get size(): number {
    return this.ids.size;
  }

  private trim(): void {
    while (this.ids.size > this.bound) {
      const oldest = this.ids.values().next();
      if (oldest.done === true) return;
      this.ids.delete(oldest.value);
    }
  }
}
