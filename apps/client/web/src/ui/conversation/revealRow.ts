import { MAX_ROW_HEIGHT, MIN_ROW_HEIGHT } from "./rowWindow";

/** A revealed row keeps its outline this long. */
export const REVEAL_OUTLINE_MS = 2000;
/** Frames to wait for a windowed-out row to be drawn after jumping near it. */
const FRAMES_TO_WAIT = 10;

/** The drawn row of a message, if it is drawn. */
export function rowElement(container: HTMLElement, messageId: string): HTMLElement | null {
  const row = container.ownerDocument.getElementById(`msg-${messageId}`);
  return row && container.contains(row) ? row : null;
}

function outline(row: HTMLElement): void {
  row.scrollIntoView({ behavior: "smooth", block: "center" });
  row.classList.add("conversation-search-hit");
  setTimeout(() => {
    row.classList.remove("conversation-search-hit");
  }, REVEAL_OUTLINE_MS);
}

/**
 * Scrolls a message's row smoothly to the middle of the list and outlines it for 2000 ms. A row
 * outside the drawn window (`index` of `count` rows) is first approached with the window's height
 * estimate, then revealed once drawn. A message not in the list (index -1) is left alone.
 */
export function revealRow(
  container: HTMLElement,
  messageId: string,
  index: number,
  count: number,
): void {
  const drawn = rowElement(container, messageId);
  if (drawn) {
    outline(drawn);
    return;
  }
  if (index < 0 || count === 0) return;
  const height = Math.min(MAX_ROW_HEIGHT, Math.max(MIN_ROW_HEIGHT, container.scrollHeight / count));
  container.scrollTop = Math.max(0, index * height - container.clientHeight / 2);
  let frames = 0;
  const look = () => {
    const row = rowElement(container, messageId);
    if (row) outline(row);
    else if (++frames < FRAMES_TO_WAIT) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}
