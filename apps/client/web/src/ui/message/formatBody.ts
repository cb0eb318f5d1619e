/** One run of a formatted line. */
export type Segment =
  | { kind: "text" | "bold" | "italic" | "code" | "strike"; text: string }
  | { kind: "link"; text: string; href: string };

/** A part of a body: a fenced code block shown verbatim, or lines of segments. */
export type Block = { kind: "pre"; text: string } | { kind: "lines"; lines: Segment[][] };

/**
 * A fence: three backticks, a language word (ignored) only when it ends the fence's first line,
 * the shortest text, three backticks. A word on the same line as the closing fence is content,
 * so "```code```" shows "code" rather than an empty block.
 */
const FENCE = /```(?:\w*\r?\n)?([\s\S]*?)```/g;

/**
 * The inline rules in priority order; at one position the earlier alternative wins:
 * bold, code, strike, markdown link to http(s), bare http(s) address, italic. A bare address
 * never ends in . , ; : ! ? so such trailing characters stay in the following text.
 */
const INLINE = new RegExp(
  [
    /\*\*(?<bold>.+?)\*\*/.source,
    /`(?<code>.+?)`/.source,
    /~~(?<strike>.+?)~~/.source,
    /\[(?<linkText>[^\]]*)\]\((?<linkHref>https?:\/\/[^)]*)\)/.source,
    /(?<url>https?:\/\/(?:[^\s<>)"]*[^\s<>)".,;:!?])?)/.source,
    /\*(?<italic>.+?)\*/.source,
  ].join("|"),
  "g",
);

/** Splits one line into segments, scanning left to right; segment contents are not rescanned. */
export function formatLine(line: string): Segment[] {
  const segments: Segment[] = [];
  let last = 0;
  for (const match of line.matchAll(INLINE)) {
    const start = match.index;
    if (start > last) segments.push({ kind: "text", text: line.slice(last, start) });
    last = start + match[0].length;
    const g = match.groups ?? {};
    if (g.bold !== undefined) segments.push({ kind: "bold", text: g.bold });
    else if (g.code !== undefined) segments.push({ kind: "code", text: g.code });
    else if (g.strike !== undefined) segments.push({ kind: "strike", text: g.strike });
    else if (g.linkHref !== undefined) {
      segments.push({ kind: "link", text: g.linkText ?? "", href: g.linkHref });
    } else if (g.url !== undefined) segments.push({ kind: "link", text: g.url, href: g.url });
    else segments.push({ kind: "italic", text: g.italic ?? "" });
  }
  if (last < line.length) segments.push({ kind: "text", text: line.slice(last) });
  return segments;
}

function linesBlock(text: string): Block {
  return { kind: "lines", lines: text.split(/\r?\n/).map(formatLine) };
}

/**
 * A message body as blocks: fenced code blocks verbatim, everything else split into lines of
 * segments. The one line break next to a fence is dropped, as the block starts a line itself.
 */
export function formatBody(body: string): Block[] {
  const blocks: Block[] = [];
  let last = 0;
  for (const match of body.matchAll(FENCE)) {
    const before = body.slice(last, match.index).replace(/\r?\n$/, "");
    if (before !== "") blocks.push(linesBlock(before));
    blocks.push({ kind: "pre", text: match[1] ?? "" });
    last = match.index + match[0].length;
    if (body.startsWith("\n", last)) last += 1;
    else if (body.startsWith("\r\n", last)) last += 2;
  }
  const rest = body.slice(last);
  if (rest !== "" || blocks.length === 0) blocks.push(linesBlock(rest));
  return blocks;
}
