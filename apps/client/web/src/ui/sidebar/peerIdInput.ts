/**
 * The peer ID typed into the add-contact field: 64 hexadecimal characters in either case,
 * surrounding spaces ignored, answered in the lowercase form peers are known by; null otherwise.
 */
export function parsePeerIdInput(input: string): string | null {
  const trimmed = input.trim();
  return /^[0-9a-fA-F]{64}$/.test(trimmed) ? trimmed.toLowerCase() : null;
}

/** Whether the format error shows: something was typed and it is no valid peer ID. */
export function showsPeerIdError(input: string): boolean {
  return input.trim() !== "" && parsePeerIdInput(input) === null;
}
