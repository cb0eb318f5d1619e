import fc from "fast-check";
import { beforeEach, describe, expect, it } from "vitest";
import { CATALOGUE, type CheckEnvironment } from "../../src/protocol/catalogue";
import type { RoutedType } from "../../src/protocol/peerMessages";
import { captureLog } from "./logLines";
import { dispatchHarness, LOCAL, OTHER, PEER, type Delivery } from "./dispatchHarness";

/** A member no message type knows; it must never travel on to an owner. */
const JUNK_KEY = "zzJunk";
const JUNK = "junk-5b1e";

const PEERS = [PEER, OTHER, LOCAL] as const;
const GROUP_ID = "g-1";
const GROUPS = { [GROUP_ID]: { members: [PEER, LOCAL], creatorPeerId: OTHER } };

const TYPES = [
  ...(Object.keys(CATALOGUE) as RoutedType[]),
  ...["voice-sdp", "voice-ice", "call-offer", "call-answer", "call-end", "screen-share"],
  ...["", "unknown", "__proto__", "constructor", "toString", "hasOwnProperty"],
];

/** The member names the catalogue reads, so that random objects often hit a real check. */
const FIELDS = [
  ...["message", "messageIds", "conversationWith", "knownIds", "messages", "siteId"],
  ...["sinceVersion", "changes", "dbVersion", "x25519PublicKey", "signature", "appVersion"],
  ...["sigv", "oldPublicKey", "newPublicKey", "nonce", "fileId", "fileName", "fileSize"],
  ...["chunkIndex", "totalChunks", "data", "dirId", "dirName", "files", "fileHash"],
  ...["receivedChunks", "startChunk", "reason", "isTyping", "group", "encryptedGroupKey"],
  ...["groupKey", "groupId", "removedPeerId", "messageId", "emoji", "action", "newBody"],
  ...["encrypted", "duration", "urls", "displayName", "accepted", "status", "isBot", "v"],
  ...["id", "name", "members", "creatorPeerId", "size", "__proto__", "constructor"],
];

const scalar = fc.oneof(
  fc.constantFrom(...PEERS, PEER.toUpperCase(), "ab".repeat(64), GROUP_ID, "wss://relay.example"),
  fc.constantFrom("add", "remove", "online", "away", "offer", "file-modified", "😀", "", "x"),
  fc.string({ maxLength: 12 }),
  fc.integer({ min: -3, max: 3 }),
  fc.constantFrom(1, 2, 0.5, -0, 1e300, Number.MAX_SAFE_INTEGER + 2),
  fc.boolean(),
  fc.constant(null),
);

/** Random JSON values: scalars, arrays and objects built from the catalogue's member names. */
const { value } = fc.letrec<{ value: unknown; record: Record<string, unknown> }>((tie) => ({
  value: fc.oneof(
    { depthSize: "small", withCrossShrink: true },
    scalar,
    fc.array(tie("value"), { maxLength: 4 }),
    fc.array(fc.constantFrom(...PEERS, "m1", "m2"), { maxLength: 4 }),
    tie("record"),
    chatLike(),
  ),
  record: fc
    .dictionary(fc.constantFrom(...FIELDS), tie("value"), { maxKeys: 5 })
    .map((fields) => ({ ...fields, [JUNK_KEY]: JUNK })),
}));

/** Mostly well-formed chat records with random members spoiled, so some pass and some fail. */
function chatLike() {
  const either = <T>(good: fc.Arbitrary<T>) => fc.oneof({ weight: 4, arbitrary: good }, scalar);
  return fc.record(
    {
      id: either(fc.constantFrom("m1", "m2", "m3")),
      senderPeerId: either(fc.constantFrom(...PEERS)),
      senderName: either(fc.string({ maxLength: 5 })),
      recipientPeerId: either(fc.constantFrom(...PEERS, GROUP_ID)),
      body: either(fc.constantFrom("hi", "x".repeat(5000), "x".repeat(5001))),
      timestamp: either(fc.integer()),
      encrypted: fc.boolean(),
      messageType: fc.constantFrom("text", "file-offer", "other"),
      replyTo: scalar,
      expiresAt: scalar,
      deliveryStatus: scalar,
      [JUNK_KEY]: fc.constant(JUNK),
    },
    { requiredKeys: ["id", "senderPeerId", "recipientPeerId", "body", "timestamp", JUNK_KEY] },
  );
}

const CHAT = {
  id: "m1",
  senderPeerId: PEER,
  senderName: "Bob",
  recipientPeerId: LOCAL,
  body: "hi",
  timestamp: 1,
  encrypted: false,
  messageType: "text",
};

/** One valid message of every routed type from PEER (or from LOCAL's other device). */
const VALID: Record<RoutedType, Record<string, unknown>> = {
  chat: { message: CHAT },
  "message-delivered": { messageIds: ["m1", "m2"] },
  "message-read": { messageIds: ["m1"] },
  "sync-request": { conversationWith: PEER, knownIds: ["m1"] },
  "sync-response": { messages: [CHAT, { ...CHAT, id: "m2" }] },
  "cr-sync-request": { siteId: "s1", sinceVersion: 3 },
  "cr-sync-response": { changes: [{ table: "messages" }], dbVersion: 0 },
  "cr-sync-push": {},
  "key-exchange": { x25519PublicKey: OTHER, signature: "ab".repeat(64), sigv: 2, appVersion: "1" },
  "key-rotated": { oldPublicKey: PEER, newPublicKey: OTHER, signature: "ab".repeat(64) },
  "link-proof": { nonce: OTHER.toUpperCase(), signature: "ab".repeat(64) },
  "file-offer": { fileId: "f1", fileName: "a.txt", fileSize: 10 },
  "file-accept": { fileId: "f1" },
  "file-chunk": { fileId: "f1", chunkIndex: 0, totalChunks: 1, data: "AA==" },
  "dir-offer": { dirId: "d1", dirName: "d", files: [{ name: "a", size: 0 }] },
  "file-request": { dirId: "d1", fileName: "a" },
  "resume-transfer": {
    fileId: "f1",
    fileName: "a",
    fileSize: 10,
    fileHash: "h",
    receivedChunks: 0,
    totalChunks: 2,
  },
  "resume-accept": { fileId: "f1", startChunk: 1 },
  "resume-reject": { fileId: "f1", reason: "no-state" },
  typing: { isTyping: true },
  "group-invite": { group: { id: GROUP_ID, name: "g", members: [PEER] }, groupKey: OTHER },
  "group-member-removed": { groupId: "g-2", removedPeerId: OTHER },
  "message-reaction": { messageId: "m1", emoji: "👍", action: "add" },
  "message-edit": { messageId: "m1", newBody: "new", encrypted: false },
  "message-deleted": { messageIds: ["m1"] },
  "set-disappearing-timer": { duration: 1000 },
  "group-leave": { groupId: GROUP_ID },
  "known-servers": { urls: ["wss://relay.example", "http://bad"] },
  "contact-request": { displayName: "Bob" },
  "contact-response": { accepted: true, displayName: "Bob" },
  presence: { status: "online", isBot: false },
};

/** Random members to spoil a message with: a known member name and any value, or a junk one. */
const spoil = fc.array(fc.tuple(fc.constantFrom(...FIELDS, JUNK_KEY), value), { maxLength: 2 });

/** A valid message, often with a member dropped or replaced; a junk member travels along. */
const nearlyValid = fc
  .tuple(
    fc.constantFrom(...(Object.keys(VALID) as RoutedType[])),
    fc.array(fc.constantFrom(true, true, true, true, true, false), { minLength: 8, maxLength: 8 }),
    spoil,
  )
  .map(([type, keep, replacements]) => {
    const fields = Object.entries(VALID[type]).filter((_, i) => keep[i % keep.length] !== false);
    const message: Record<string, unknown> = Object.fromEntries(fields);
    for (const [name, replacement] of replacements) message[name] = replacement;
    return JSON.stringify({ ...message, [JUNK_KEY]: JUNK, type });
  });

/** One received frame: a nearly valid message, an object of some type with random members, or any JSON or text. */
const frame = fc.oneof(
  { weight: 6, arbitrary: nearlyValid },
  {
    weight: 3,
    arbitrary: fc
      .tuple(fc.constantFrom(...TYPES), fc.dictionary(fc.constantFrom(...FIELDS), value))
      .map(([type, fields]) => JSON.stringify({ ...fields, [JUNK_KEY]: JUNK, type })),
  },
  fc.json({ maxDepth: 3 }),
  fc.string({ maxLength: 40 }),
  fc.constantFrom("", "null", "[]", '{"type":{}}', '{"type":"chat","message":', "\u0000"),
);

const step = fc.record({
  frame,
  /** Mostly the peer the valid messages come from; some checks hold only for that sender. */
  from: fc.constantFrom(PEER, PEER, PEER, OTHER, LOCAL),
  /** Milliseconds before the frame arrives; small steps keep the rate limiter busy. */
  wait: fc.constantFrom(0, 0, 1, 50, 1000),
});

/** The checks a delivered message is held to again, as the frame's sender. */
function environment(peerId: string): CheckEnvironment {
  return {
    peerId,
    localPeerId: LOCAL,
    group: (groupId) => (groupId === GROUP_ID ? GROUPS[GROUP_ID] : undefined),
  };
}

/** The members whose content the owner checks itself, so they may hold anything. */
function withoutUncheckedContent({ type, message }: Delivery): unknown {
  if (type === "cr-sync-response") return {};
  if (type === "presence") return { ...(message as Record<string, unknown>), isBot: undefined };
  return message;
}

describe("peer message dispatcher on random frames", () => {
  beforeEach(() => {
    captureLog();
  });

  it("never throws, and hands owners only messages that pass their type's checks", async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(step, { minLength: 1, maxLength: 25 }), async (steps) => {
        const harness = dispatchHarness(GROUPS);
        for (const { frame: text, from, wait } of steps) {
          harness.clock.now += wait;
          const before = harness.delivered.length;
          await expect(harness.receive(text, from)).resolves.toBeUndefined();
          for (const delivery of harness.delivered.slice(before)) {
            expect(delivery.peerId).toBe(from);
            // A checked message is its own checked form: nothing unchecked reached the owner.
            const entry = CATALOGUE[delivery.type] as {
              check(raw: Record<string, unknown>, env: CheckEnvironment): unknown;
            };
            const again = entry.check(
              delivery.message as Record<string, unknown>,
              environment(from),
            );
            expect(again).toEqual({ ok: true, message: delivery.message });
            // Members the types do not know stay behind, however deep they were.
            expect(JSON.stringify(withoutUncheckedContent(delivery))).not.toContain(JUNK);
          }
        }
        expect(harness.handlerFailed()).toBe(0);
      }),
      { numRuns: 150 },
    );
  }, 60_000);
});
