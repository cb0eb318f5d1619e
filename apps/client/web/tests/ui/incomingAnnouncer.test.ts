import { describe, expect, it } from "vitest";
import type { HeldMessage } from "../../src/stores/chatMessageRecord";
import type { DisplayedMessage } from "../../src/ui/conversation/decryptForDisplay";
import { newIncomingLines } from "../../src/ui/conversation/IncomingAnnouncer";

const ME = "aa".repeat(32);
const BOB = "bb".repeat(32);

function row(id: string, sender: string, body: string, opened = true): DisplayedMessage {
  const message = {
    id,
    senderPeerId: sender,
    senderName: sender === ME ? "me" : "bob",
  } as HeldMessage;
  return { message, body, opened };
}

describe("incoming message announcements", () => {
  it("tells each readable message from someone else once, and none of the user's own", () => {
    const seen = new Set<string>();
    expect(newIncomingLines(seen, [row("1", BOB, "old")], ME)).toEqual(["bob: old"]);
    const later = [row("1", BOB, "old"), row("2", ME, "mine"), row("3", BOB, "hi\nthere")];
    expect(newIncomingLines(seen, later, ME)).toEqual(["bob: hi\nthere"]);
    expect(newIncomingLines(seen, later, ME)).toEqual([]);
  });

  it("waits for a body that is still sealed and tells it once it is opened", () => {
    const seen = new Set<string>();
    expect(newIncomingLines(seen, [row("1", BOB, "c2VhbGVk", false)], ME)).toEqual([]);
    expect(newIncomingLines(seen, [row("1", BOB, "now readable")], ME)).toEqual([
      "bob: now readable",
    ]);
  });
});
