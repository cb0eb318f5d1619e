/**
 * Names under which received files are saved. A received name is the sender's text: it never
 * chooses a folder outside the one we pick. Each path part is cleaned the same way: ".." becomes
 * "_", control characters become "_", empty and "." parts are dropped.
 */

function withoutControls(text: string): string {
  return Array.from(text, (char) => {
    const code = char.charCodeAt(0);
    return code < 0x20 || code === 0x7f ? "_" : char;
  }).join("");
}

function cleanPart(part: string): string {
  const cleaned = withoutControls(part).replaceAll("..", "_").trim();
  return cleaned === "." ? "" : cleaned;
}

/** The name a directly offered file is saved under: its last path part, cleaned. */
export function savedFileName(offered: string): string {
  const last = offered.split(/[/\\]/).pop() ?? "";
  return cleanPart(last) || "download";
}

/** The relative path of a file from a folder offer, every part cleaned; "download" if none is left. */
export function savedRelativePath(offered: string): string {
  const parts = offered
    .split(/[/\\]/)
    .map(cleanPart)
    .filter((part) => part !== "");
  return parts.length === 0 ? "download" : parts.join("/");
}

/** The first of "{name}", "{name} (1)", ... that `taken` does not hold. */
export function freeName(name: string, taken: ReadonlySet<string>): string {
  if (!taken.has(name)) return name;
  for (let n = 1; ; n += 1) {
    const candidate = `${name} (${n})`;
    if (!taken.has(candidate)) return candidate;
  }
}
