/**
 * The ids each peer has been told were read, on its current link. A conversation view
 * acknowledges whenever new content arrives; only the ids not told yet go out again. A closed link
 * forgets the peer, so the first receipt on the next link tells everything once more (a receipt
 * in flight when a link drops may never have arrived).
 */
export class ReadAcknowledgements {
  private readonly told = new Map<string, Set<string>>();

  /** The ids of `ids` the peer has not been told yet, in their order. */
  untold(peerId: string, ids: readonly string[]): string[] {
    const told = this.told.get(peerId);
    return told ? ids.filter((id) => !told.has(id)) : [...ids];
  }

  /** Records ids the peer has now been told. */
  record(peerId: string, ids: readonly string[]): void {
    let told = this.told.get(peerId);
    if (!told) {
      told = new Set();
      this.told.set(peerId, told);
    }
    for (const id of ids) told.add(id);
  }

  linkClosed(peerId: string): void {
    this.told.delete(peerId);
  }

  clear(): void {
    this.told.clear();
  }
}
