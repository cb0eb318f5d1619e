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

/** What ends a bare address: white space, "<", ">", ")" and the double quote. */
const ADDRESS_END = /[\s<>)"]/g;
/** What a bare address never ends in: the punctuation that closes a sentence. */
const TRAILING_PUNCTUATION = ".,;:!?";

/**
 * A search for the first index at or after `from` where something occurs, for calls whose `from`
 * never moves back: an answer is reused until the scan passes it, so the searches of one line
 * together read it once.
 */
function forwardSearch(find: (from: number) => number): (from: number) => number {
  let searchedFrom = Number.POSITIVE_INFINITY;
  let found = -1;
  return (from) => {
    if (from < searchedFrom || (found !== -1 && found < from)) {
      searchedFrom = from;
      found = find(from);
    }
    return found;
  };
}

function searchText(line: string, needle: string): (from: number) => number {
  return forwardSearch((from) => line.indexOf(needle, from));
}

/** The first index at or after `from` that `pattern` (global) matches, or the line's length. */
function searchPattern(line: string, pattern: RegExp): (from: number) => number {
  return forwardSearch((from) => {
    pattern.lastIndex = from;
    return pattern.exec(line)?.index ?? line.length;
  });
}

/** The first line end (a character no rule's text crosses) at or after `from`, or the length. */
function searchLineEnd(line: string): (from: number) => number {
  return forwardSearch((from) => {
    for (let i = from; i < line.length; i += 1) {
      const unit = line.charCodeAt(i);
      if (unit === 0x0a || unit === 0x0d || unit === 0x2028 || unit === 0x2029) return i;
    }
    return line.length;
  });
}

function addressScheme(line: string, at: number): number {
  if (line.startsWith("http://", at)) return 7;
  if (line.startsWith("https://", at)) return 8;
  return 0;
}

/**
 * Splits one line into segments, scanning left to right; segment contents are not rescanned.
 * At each position the first rule that matches wins, in this order: bold, code, strike, markdown
 * link to http(s), bare http(s) address, italic. A delimited rule takes the nearest closing marker
 * with non-empty text before it, on the same line; a bare address never ends in . , ; : ! ? so
 * such trailing characters stay in the following text. Every search only moves forward, so a line
 * costs time in proportion to its length, whatever it holds.
 */
export function formatLine(line: string): Segment[] {
  const closing = {
    bold: searchText(line, "**"),
    code: searchText(line, "`"),
    strike: searchText(line, "~~"),
    italic: searchText(line, "*"),
    linkTextEnd: searchText(line, "]"),
    linkHrefEnd: searchText(line, ")"),
  };
  const lineEndAfterPair = searchLineEnd(line);
  const lineEndAfterOne = searchLineEnd(line);
  const addressEnd = searchPattern(line, ADDRESS_END);

  /** The end of the text of a rule opened by `width` markers at `at`, or -1. */
  const delimited = (at: number, width: number, close: (from: number) => number): number => {
    const end = close(at + width + 1);
    const lineEnd = width === 2 ? lineEndAfterPair(at + 2) : lineEndAfterOne(at + 1);
    return end !== -1 && end <= lineEnd ? end : -1;
  };

  const segments: Segment[] = [];
  let last = 0;
  const emit = (start: number, end: number, segment: Segment): number => {
    if (start > last) segments.push({ kind: "text", text: line.slice(last, start) });
    segments.push(segment);
    last = end;
    return end;
  };

  let at = 0;
  while (at < line.length) {
    const char = line[at];
    const next = line[at + 1];
    if (char === "*" && next === "*") {
      const end = delimited(at, 2, closing.bold);
      if (end !== -1) {
        at = emit(at, end + 2, { kind: "bold", text: line.slice(at + 2, end) });
        continue;
      }
    }
    if (char === "`") {
      const end = delimited(at, 1, closing.code);
      if (end !== -1) {
        at = emit(at, end + 1, { kind: "code", text: line.slice(at + 1, end) });
        continue;
      }
    }
    if (char === "~" && next === "~") {
      const end = delimited(at, 2, closing.strike);
      if (end !== -1) {
        at = emit(at, end + 2, { kind: "strike", text: line.slice(at + 2, end) });
        continue;
      }
    }
    if (char === "[") {
      const textEnd = closing.linkTextEnd(at + 1);
      if (textEnd !== -1 && line[textEnd + 1] === "(" && addressScheme(line, textEnd + 2) > 0) {
        const hrefEnd = closing.linkHrefEnd(textEnd + 2);
        if (hrefEnd !== -1) {
          const text = line.slice(at + 1, textEnd);
          const href = line.slice(textEnd + 2, hrefEnd);
          at = emit(at, hrefEnd + 1, { kind: "link", text, href });
          continue;
        }
      }
    }
    const scheme = char === "h" ? addressScheme(line, at) : 0;
    if (scheme > 0) {
      let end = addressEnd(at + scheme);
      while (end > at + scheme && TRAILING_PUNCTUATION.includes(line[end - 1] ?? "")) end -= 1;
      const address = line.slice(at, end);
      at = emit(at, end, { kind: "link", text: address, href: address });
      continue;
    }
    if (char === "*") {
      const end = delimited(at, 1, closing.italic);
      if (end !== -1) {
        at = emit(at, end + 1, { kind: "italic", text: line.slice(at + 1, end) });
        continue;
      }
    }
    at += 1;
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
