/** A piece of a search snippet: plain text, or text the search matched. */
export interface SnippetSegment {
  text: string;
  marked: boolean;
}

const MARK_OPEN = "<mark>";
const MARK_CLOSE = "</mark>";
/** Anything shaped like an HTML tag (a "<" followed by a letter or "/", up to the next ">"). */
const TAG = /<\/?[A-Za-z][^<>]*>/g;

/**
 * Splits a search snippet into text and matched segments. The "<mark>"…"</mark>" markers become
 * matched segments; every other tag is dropped and the rest is kept as text, to be shown as text
 * and never as markup. An unclosed marker marks the rest of the snippet.
 */
export function parseSnippet(snippet: string): SnippetSegment[] {
  const segments: SnippetSegment[] = [];
  const push = (raw: string, marked: boolean) => {
    const text = raw.replace(TAG, "");
    if (text === "") return;
    const last = segments[segments.length - 1];
    if (last?.marked === marked) last.text += text;
    else segments.push({ text, marked });
  };
  let rest = snippet;
  while (rest !== "") {
    const open = rest.indexOf(MARK_OPEN);
    if (open < 0) {
      push(rest, false);
      break;
    }
    push(rest.slice(0, open), false);
    rest = rest.slice(open + MARK_OPEN.length);
    const close = rest.indexOf(MARK_CLOSE);
    push(close < 0 ? rest : rest.slice(0, close), true);
    rest = close < 0 ? "" : rest.slice(close + MARK_CLOSE.length);
  }
  return segments;
}
