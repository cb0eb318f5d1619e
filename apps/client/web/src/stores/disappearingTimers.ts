/** The disappearing-message durations peers have set for their conversation, in milliseconds. */
export class DisappearingTimers {
  private readonly durations = new Map<string, number>();

  /** Records the duration a peer set; 0 or less removes it. */
  set(peerId: string, durationMs: number): void {
    if (durationMs <= 0) this.durations.delete(peerId);
    else this.durations.set(peerId, durationMs);
  }

  get(peerId: string): number | undefined {
    return this.durations.get(peerId);
  }
}
