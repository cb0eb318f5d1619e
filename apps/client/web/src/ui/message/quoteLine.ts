/** Longest part of a quoted body shown above a reply, in characters. */
export const QUOTE_LENGTH = 80;

/**
 * The quote line above a reply: the author label, a colon and the quoted body cut to 80
 * characters (whole code points, so an emoji is never split) with "..." when it was longer.
 */
export function quoteLine(label: string, body: string): string {
  const characters = Array.from(body);
  const excerpt =
    characters.length > QUOTE_LENGTH ? `${characters.slice(0, QUOTE_LENGTH).join("")}...` : body;
  return `${label}: ${excerpt}`;
}
