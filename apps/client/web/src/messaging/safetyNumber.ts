const GROUPS = 12;
const DIGITS_PER_GROUP = 5;
const BYTES_READ = 60;

/**
 * The number two users compare out of band: 12 groups of 5 digits computed from both peer IDs in
 * text order, so that both sides get the same number.
 */
export function safetyNumber(peerIdA: string, peerIdB: string): string {
  const joined = [peerIdA, peerIdB].sort().join("");
  const bytes: number[] = [];
  for (let i = 0; i + 1 < joined.length && bytes.length < BYTES_READ; i += 2) {
    const pair = joined.slice(i, i + 2);
    if (/^[0-9a-fA-F]{2}$/.test(pair)) bytes.push(parseInt(pair, 16));
  }
  if (bytes.length === 0) return "";
  const groups: string[] = [];
  for (let g = 0; g < GROUPS; g += 1) {
    let value = 0;
    for (let j = 0; j < DIGITS_PER_GROUP; j += 1) {
      value = (value * 256 + (bytes[(5 * g + j) % bytes.length] ?? 0)) % 100_000;
    }
    groups.push(String(value).padStart(DIGITS_PER_GROUP, "0"));
  }
  return groups.join(" ");
}
