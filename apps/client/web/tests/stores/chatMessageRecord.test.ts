import { describe, expect, it } from "vitest";
import {
  messageFromRow,
  payloadFromMessage,
  type ChatMessageRow,
} from "../../src/stores/chatMessageRecord";

const row: ChatMessageRow = {
  id: "01TEST",
  senderPeerId: "b2".repeat(32),
  senderName: "bob",
  recipientPeerId: "a1".repeat(32),
  body: "hello",
  timestamp: 1_700_000_000_000,
  encrypted: false,
  messageType: "text",
  replyTo: "",
  edited: false,
  editedAt: 0,
  deliveryStatus: 2,
  expiresAt: 0,
};
/** The held form of `row`: the stored members less the ones whose empty value means none. */
const plain = Object.fromEntries(
  Object.entries(row).filter(
    ([key]) => !["replyTo", "edited", "editedAt", "expiresAt"].includes(key),
  ),
);

// What a reload shows comes from here: a reply, a file card, an expiry or an edit mark read
// wrongly is lost (or invented) at every start.
describe("a stored row as a held message", () => {
  it.each([
    ["the database's empty values left out", row, plain],
    [
      "a reply, a file offer, an expiry and an edit kept",
      {
        ...row,
        replyTo: "01PREV",
        messageType: "file-offer",
        expiresAt: 5,
        edited: true,
        editedAt: 7,
      },
      {
        ...plain,
        replyTo: "01PREV",
        messageType: "file-offer",
        expiresAt: 5,
        edited: true,
        editedAt: 7,
      },
    ],
    ["an unknown type read as text", { ...row, messageType: "sticker" }, plain],
  ])("%s", (_label, stored, held) => {
    expect(messageFromRow(stored)).toEqual(held);
  });
});

describe("a message as stored", () => {
  it("keeps its reply and its expiry in whole milliseconds", () => {
    const message = { ...messageFromRow(row), replyTo: "01PREV", expiresAt: 5.7 };
    expect(payloadFromMessage(message)).toMatchObject({ replyTo: "01PREV", expiresAt: 5 });
  });
});
