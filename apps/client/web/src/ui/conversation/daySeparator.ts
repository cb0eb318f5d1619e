/** Whether a message at `current` (ms) falls on another local calendar day than `previous`. */
export function startsNewDay(previous: number | undefined, current: number): boolean {
  if (previous === undefined) return true;
  const a = new Date(previous);
  const b = new Date(current);
  return (
    a.getFullYear() !== b.getFullYear() ||
    a.getMonth() !== b.getMonth() ||
    a.getDate() !== b.getDate()
  );
}
