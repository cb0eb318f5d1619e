/** Anything ordered by its `id` compared as text (ULIDs, so creation order at the author). */
export interface HasId {
  readonly id: string;
}

/** Index of the first entry whose id is not less than `id` (binary search). */
export function lowerBound(list: readonly HasId[], id: string): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    const entry = list[middle];
    if (entry !== undefined && entry.id < id) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** Inserts at the entry's place; an equal id goes before the existing one. */
export function insertById<T extends HasId>(list: T[], entry: T): void {
  list.splice(lowerBound(list, entry.id), 0, entry);
}

/** Removes the entry with this id, if the list holds one; answers whether it did. */
export function removeById(list: HasId[], id: string): boolean {
  const index = lowerBound(list, id);
  if (list[index]?.id !== id) return false;
  list.splice(index, 1);
  return true;
}
