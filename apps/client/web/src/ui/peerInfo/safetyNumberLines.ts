const GROUPS_PER_LINE = 3;

/** A safety number ("12345 67890 …", twelve groups) as lines of three groups each. */
export function safetyNumberLines(safetyNumber: string): string[] {
  const groups = safetyNumber.split(/\s+/).filter((group) => group !== "");
  const lines: string[] = [];
  for (let i = 0; i < groups.length; i += GROUPS_PER_LINE) {
    lines.push(groups.slice(i, i + GROUPS_PER_LINE).join(" "));
  }
  return lines;
}
