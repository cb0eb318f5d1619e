import { useEffect, useRef, useState } from "react";
import type { DisplayedMessage } from "./decryptForDisplay";

/**
 * The rows of `items` not in `seen` that came from someone else and whose bodies are readable,
 * as "{sender}: {text}" lines; every readable row is added to `seen`. Rows still shown as stored
 * (not yet opened) stay unseen, so they are told once they can be read.
 */
export function newIncomingLines(
  seen: Set<string>,
  items: readonly DisplayedMessage[],
  localPeerId: string,
): string[] {
  const lines: string[] = [];
  for (const { message, body, opened } of items) {
    if (seen.has(message.id) || !opened) continue;
    seen.add(message.id);
    if (message.senderPeerId !== localPeerId) lines.push(`${message.senderName}: ${body}`);
  }
  return lines;
}

/**
 * A polite live region, not drawn, that tells screen readers the messages arriving in the open
 * conversation (sender and text). What the list held when it was first shown is history and is
 * not told, also the rows whose bodies are opened after that first draw (newest first, the
 * older ones a step at a time).
 */
export function IncomingAnnouncer(props: {
  items: readonly DisplayedMessage[];
  ready: boolean;
  localPeerId: string;
}) {
  const seen = useRef<Set<string> | null>(null);
  const [text, setText] = useState("");
  const { items, ready, localPeerId } = props;

  useEffect(() => {
    if (!ready) return;
    if (seen.current === null) {
      seen.current = new Set(items.map((item) => item.message.id));
      return;
    }
    const lines = newIncomingLines(seen.current, items, localPeerId);
    if (lines.length > 0) setText(lines.join("\n"));
  }, [items, ready, localPeerId]);

  return (
    <div className="visually-hidden" role="status" aria-live="polite">
      {text}
    </div>
  );
}
