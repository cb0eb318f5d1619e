import { beforeEach, describe, expect, it } from "vitest";
import { captureLog } from "./logLines";
import { dispatchHarness, LOCAL, OTHER, PEER, PEER8 } from "./dispatchHarness";

type Outcome =
  | { kind: "delivered"; message?: unknown }
  | { kind: "rejected"; line: string }
  | { kind: "silent" };

const delivered = (message?: unknown): Outcome => ({ kind: "delivered", message });
const rejected = (line: string): Outcome => ({ kind: "rejected", line });
const silent: Outcome = { kind: "silent" };
const from = (text: string, category = "webrtc") => rejected(`[${category}] ${text} ${PEER8}`);

const KEY = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
const chat = (overrides: Record<string, unknown> = {}) => ({
  id: "01HZX3J5N1V6Q8R2S4T7W9Y0AB",
  senderPeerId: PEER,
  senderName: "Bob",
  recipientPeerId: LOCAL,
  body: "hello",
  timestamp: 1_700_000_000_000,
  encrypted: false,
  messageType: "text",
  ...overrides,
});
const without = (record: Record<string, unknown>, key: string) =>
  Object.fromEntries(Object.entries(record).filter(([name]) => name !== key));
const ids = (n: number) => Array.from({ length: n }, (_, i) => `id${i}`);
/** Feed positions of n sites: site Si at version i. */
const sites = (n: number) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`S${i}`, i]));

// Groups the local store holds: g-known lists the sending peer and names it creator; g-other
// neither lists it nor has it as creator; g-open names no creator; g-without-us lists the
// sending peer but no longer the local user.
const GROUPS = {
  "g-known": { members: [LOCAL, PEER], creatorPeerId: PEER },
  "g-other": { members: [LOCAL, OTHER], creatorPeerId: OTHER },
  "g-open": { members: [LOCAL, OTHER] },
  "g-without-us": { members: [PEER, OTHER], creatorPeerId: PEER },
};

/** Every routed type: valid forms with what the owner receives, and invalid forms. */
const CASES: [string, Record<string, unknown>, Outcome][] = [
  ["chat, plain", { type: "chat", message: chat() }, delivered({ message: chat() })],
  [
    "chat, wrong-typed optional members left out, deliveryStatus dropped",
    { type: "chat", message: chat({ replyTo: 7, expiresAt: "soon", deliveryStatus: 3 }) },
    delivered({ message: chat() }),
  ],
  [
    "chat, empty sender name and optional members kept",
    { type: "chat", message: chat({ senderName: "", replyTo: "x", expiresAt: 5, edited: true }) },
    delivered({ message: chat({ senderName: "", replyTo: "x", expiresAt: 5, edited: true }) }),
  ],
  ["chat, body of 5000", { type: "chat", message: chat({ body: "x".repeat(5000) }) }, delivered()],
  [
    "chat, body of 5001",
    { type: "chat", message: chat({ body: "x".repeat(5001) }) },
    from("rejected invalid chat message from"),
  ],
  [
    "chat, encrypted body of 30056",
    { type: "chat", message: chat({ encrypted: true, body: "a".repeat(30056) }) },
    delivered(),
  ],
  [
    "chat, encrypted body of 30057",
    { type: "chat", message: chat({ encrypted: true, body: "a".repeat(30057) }) },
    from("rejected invalid chat message from"),
  ],
  [
    "chat, sender other than the link's peer",
    { type: "chat", message: chat({ senderPeerId: OTHER }) },
    from("rejected invalid chat message from"),
  ],
  [
    "chat, to a known group that lists the sender",
    { type: "chat", message: chat({ recipientPeerId: "g-known" }) },
    delivered(),
  ],
  [
    "chat, to a known group that does not list the sender",
    { type: "chat", message: chat({ recipientPeerId: "g-other" }) },
    from("rejected invalid chat message from"),
  ],
  [
    "chat, to a group not held (never held, or left)",
    { type: "chat", message: chat({ recipientPeerId: "g-new" }) },
    from("rejected invalid chat message from"),
  ],
  [
    "chat, to a held group that no longer lists the local user",
    { type: "chat", message: chat({ recipientPeerId: "g-without-us" }) },
    from("rejected invalid chat message from"),
  ],
  [
    "chat, to another peer",
    { type: "chat", message: chat({ recipientPeerId: OTHER }) },
    from("rejected invalid chat message from"),
  ],
  ["chat, no message", { type: "chat" }, from("rejected invalid chat message from")],
  [
    "chat, empty id",
    { type: "chat", message: chat({ id: "" }) },
    from("rejected invalid chat message from"),
  ],
  [
    "chat, no recipient",
    { type: "chat", message: without(chat(), "recipientPeerId") },
    from("rejected invalid chat message from"),
  ],
  [
    "chat, timestamp as text",
    { type: "chat", message: chat({ timestamp: "1700000000000" }) },
    from("rejected invalid chat message from"),
  ],
  [
    "chat, sender name not text",
    { type: "chat", message: chat({ senderName: null }) },
    from("rejected invalid chat message from"),
  ],

  [
    "message-delivered, 1000 ids",
    { type: "message-delivered", messageIds: ids(1000) },
    delivered(),
  ],
  ["message-delivered, 1001 ids", { type: "message-delivered", messageIds: ids(1001) }, silent],
  ["message-read, 1000 ids", { type: "message-read", messageIds: ids(1000) }, delivered()],
  ["message-read, 1001 ids", { type: "message-read", messageIds: ids(1001) }, silent],
  ["message-read, a number among ids", { type: "message-read", messageIds: ["a", 1] }, silent],

  [
    "sync-request, 5000 known ids",
    { type: "sync-request", conversationWith: PEER, knownIds: ids(5000) },
    delivered(),
  ],
  [
    "sync-request with its page bounds; bounds that are not text left out",
    { type: "sync-request", conversationWith: PEER, knownIds: [], fromId: "a", toId: 9 },
    delivered({ conversationWith: PEER, knownIds: [], fromId: "a" }),
  ],
  [
    "sync-request with only its upper bound as text",
    { type: "sync-request", conversationWith: PEER, knownIds: [], fromId: 9, toId: "z" },
    delivered({ conversationWith: PEER, knownIds: [], toId: "z" }),
  ],
  [
    "sync-request, 5001 known ids",
    { type: "sync-request", conversationWith: PEER, knownIds: ids(5001) },
    from("rejected invalid sync-request from"),
  ],
  [
    "sync-request, another conversation",
    { type: "sync-request", conversationWith: OTHER, knownIds: [] },
    from("rejected invalid sync-request from"),
  ],
  [
    "sync-response, entries failing the chat check skipped",
    { type: "sync-response", messages: [chat(), chat({ body: 5 }), "junk", chat({ id: "b" })] },
    delivered({ messages: [chat(), chat({ id: "b" })] }),
  ],
  [
    "sync-response, 2000 entries, none a message",
    { type: "sync-response", messages: Array.from({ length: 2000 }, () => 0) },
    delivered({ messages: [] }),
  ],
  [
    "sync-response, 2001 entries",
    { type: "sync-response", messages: Array.from({ length: 2001 }, () => 0) },
    from("rejected invalid sync-response from"),
  ],
  [
    "sync-response, no array",
    { type: "sync-response" },
    from("rejected invalid sync-response from"),
  ],

  [
    "cr-sync-request",
    { type: "cr-sync-request", siteId: "A1B2", sinceVersion: 0 },
    delivered({ siteId: "A1B2", sinceVersion: 0 }),
  ],
  [
    "cr-sync-request with 64 feed positions, the first 0",
    { type: "cr-sync-request", siteId: "A1B2", sinceVersion: 0, versions: sites(64) },
    delivered({ siteId: "A1B2", sinceVersion: 0, versions: sites(64) }),
  ],
  ...(
    [
      ["65 feed positions", sites(65)],
      ["a negative feed position", { S1: 4, S2: -1 }],
      ["a fractional feed position", { S1: 4.5 }],
      ["a feed position of an empty site", { "": 4 }],
    ] as const
  ).map(([what, versions]): [string, Record<string, unknown>, Outcome] => [
    `cr-sync-request with ${what}: its positions left out`,
    { type: "cr-sync-request", siteId: "A1B2", sinceVersion: 3, versions },
    delivered({ siteId: "A1B2", sinceVersion: 3 }),
  ]),
  [
    "cr-sync-request, fractional version",
    { type: "cr-sync-request", siteId: "A1B2", sinceVersion: 1.5 },
    from("rejected invalid cr-sync-request from"),
  ],
  [
    "cr-sync-request, empty site",
    { type: "cr-sync-request", siteId: "", sinceVersion: 1 },
    from("rejected invalid cr-sync-request from"),
  ],
  [
    "cr-sync-response from another identity",
    { type: "cr-sync-response", changes: [], dbVersion: 0 },
    from("rejected invalid cr-sync-response from"),
  ],
  ["cr-sync-push", { type: "cr-sync-push" }, delivered({})],

  [
    "key-exchange with version",
    { type: "key-exchange", x25519PublicKey: KEY, signature: "ff", appVersion: "0.4.8" },
    delivered({ x25519PublicKey: KEY, signature: "ff", appVersion: "0.4.8" }),
  ],
  [
    "key-exchange, empty version ignored",
    { type: "key-exchange", x25519PublicKey: KEY, signature: "ff", appVersion: "" },
    delivered({ x25519PublicKey: KEY, signature: "ff" }),
  ],
  [
    "key-exchange, 63-digit key",
    { type: "key-exchange", x25519PublicKey: KEY.slice(1), signature: "ff" },
    from("rejected invalid key-exchange from"),
  ],
  [
    "key-exchange, empty signature",
    { type: "key-exchange", x25519PublicKey: KEY, signature: "" },
    from("rejected invalid key-exchange from"),
  ],
  [
    "key-exchange signed under its context",
    { type: "key-exchange", x25519PublicKey: KEY, signature: "ff", sigv: 2 },
    delivered({ x25519PublicKey: KEY, signature: "ff", sigv: 2 }),
  ],
  [
    "key-exchange in the old form, named",
    { type: "key-exchange", x25519PublicKey: KEY, signature: "ff", sigv: 1 },
    delivered({ x25519PublicKey: KEY, signature: "ff", sigv: 1 }),
  ],
  ...[3, 0, "2", null, 2.5].map((sigv): [string, Record<string, unknown>, Outcome] => [
    `key-exchange, signature version ${JSON.stringify(sigv)}`,
    { type: "key-exchange", x25519PublicKey: KEY, signature: "ff", sigv },
    from("rejected invalid key-exchange from"),
  ]),

  [
    "key-rotated",
    { type: "key-rotated", oldPublicKey: PEER, newPublicKey: KEY, signature: "ff" },
    delivered(),
  ],
  [
    "key-rotated under its context",
    { type: "key-rotated", oldPublicKey: PEER, newPublicKey: KEY, signature: "ff", sigv: 2 },
    delivered({ oldPublicKey: PEER, newPublicKey: KEY, signature: "ff", sigv: 2 }),
  ],
  [
    "key-rotated, unknown signature version",
    { type: "key-rotated", oldPublicKey: PEER, newPublicKey: KEY, signature: "ff", sigv: 9 },
    from("rejected invalid key-rotated from"),
  ],
  [
    "key-rotated, new key not hex",
    { type: "key-rotated", oldPublicKey: PEER, newPublicKey: "z".repeat(64), signature: "ff" },
    from("rejected invalid key-rotated from"),
  ],
  [
    "key-rotated by someone else",
    { type: "key-rotated", oldPublicKey: OTHER, newPublicKey: KEY, signature: "ff" },
    rejected(
      `[crypto] rejected key-rotated: sender ${PEER.slice(0, 8)} does not match oldPublicKey ${OTHER.slice(0, 8)}`,
    ),
  ],

  [
    "link-proof, nonce alone, in lower case",
    { type: "link-proof", nonce: KEY },
    delivered({ nonce: KEY.toLowerCase() }),
  ],
  [
    "link-proof with its answer",
    { type: "link-proof", nonce: KEY, signature: "ab".repeat(64) },
    delivered({ nonce: KEY.toLowerCase(), signature: "ab".repeat(64) }),
  ],
  [
    "link-proof, short nonce",
    { type: "link-proof", nonce: KEY.slice(2) },
    from("rejected invalid link-proof from"),
  ],
  [
    "link-proof, signature of 63 bytes",
    { type: "link-proof", nonce: KEY, signature: "ab".repeat(63) },
    from("rejected invalid link-proof from"),
  ],
  [
    "link-proof, signature not text",
    { type: "link-proof", nonce: KEY, signature: 5 },
    from("rejected invalid link-proof from"),
  ],

  ["file-offer", { type: "file-offer", fileId: "f", fileName: "a.txt", fileSize: 1 }, delivered()],
  [
    "file-offer, size 0",
    { type: "file-offer", fileId: "f", fileName: "a.txt", fileSize: 0 },
    from("rejected invalid file-offer from"),
  ],
  [
    "file-offer with its hashes, the SHA-256 in lower case",
    { type: "file-offer", fileId: "f", fileName: "a.txt", fileSize: 1, sha256: KEY, fileHash: KEY },
    delivered({
      fileId: "f",
      fileName: "a.txt",
      fileSize: 1,
      sha256: KEY.toLowerCase(),
      fileHash: KEY,
    }),
  ],
  [
    "file-offer, SHA-256 of 63 digits",
    { type: "file-offer", fileId: "f", fileName: "a.txt", fileSize: 1, sha256: KEY.slice(1) },
    from("rejected invalid file-offer from"),
  ],
  [
    "file-offer, file hash of 65 characters",
    { type: "file-offer", fileId: "f", fileName: "a.txt", fileSize: 1, fileHash: `${KEY}0` },
    from("rejected invalid file-offer from"),
  ],
  [
    "file-offer, file hash not text",
    { type: "file-offer", fileId: "f", fileName: "a.txt", fileSize: 1, fileHash: 7 },
    from("rejected invalid file-offer from"),
  ],
  ["file-accept", { type: "file-accept", fileId: "f" }, delivered({ fileId: "f" })],
  [
    "file-accept, empty id",
    { type: "file-accept", fileId: "" },
    from("rejected invalid file-accept from"),
  ],
  [
    "file-chunk, empty data",
    { type: "file-chunk", fileId: "f", chunkIndex: 0, totalChunks: 1, data: "" },
    delivered(),
  ],
  [
    "file-chunk, fractional index",
    { type: "file-chunk", fileId: "f", chunkIndex: 0.5, totalChunks: 1, data: "" },
    from("rejected invalid file-chunk from"),
  ],
  [
    "dir-offer, extra entry members dropped",
    { type: "dir-offer", dirId: "d", dirName: "docs", files: [{ name: "a", size: 0, x: 1 }] },
    delivered({ dirId: "d", dirName: "docs", files: [{ name: "a", size: 0 }] }),
  ],
  [
    "dir-offer, an entry of an empty name",
    { type: "dir-offer", dirId: "d", dirName: "docs", files: [{ name: "", size: 1 }] },
    from("rejected invalid dir-offer from"),
  ],
  [
    "dir-offer, an entry that is null",
    { type: "dir-offer", dirId: "d", dirName: "docs", files: [null] },
    from("rejected invalid dir-offer from"),
  ],
  [
    "dir-offer, negative size",
    { type: "dir-offer", dirId: "d", dirName: "docs", files: [{ name: "a", size: -1 }] },
    from("rejected invalid dir-offer from"),
  ],
  [
    "dir-offer, files not a list",
    { type: "dir-offer", dirId: "d", dirName: "docs", files: {} },
    from("rejected invalid dir-offer from"),
  ],
  ["file-request", { type: "file-request", dirId: "d", fileName: "a" }, delivered()],
  [
    "file-request, no name",
    { type: "file-request", dirId: "d" },
    from("rejected invalid file-request from"),
  ],
  [
    "resume-transfer",
    {
      type: "resume-transfer",
      fileId: "f",
      fileName: "a",
      fileSize: 10,
      fileHash: "",
      receivedChunks: 0,
      totalChunks: 1,
    },
    delivered(),
  ],
  [
    "resume-transfer, no chunks in total",
    {
      type: "resume-transfer",
      fileId: "f",
      fileName: "a",
      fileSize: 10,
      fileHash: "h",
      receivedChunks: 0,
      totalChunks: 0,
    },
    from("rejected invalid resume-transfer from"),
  ],
  ["resume-accept", { type: "resume-accept", fileId: "f", startChunk: 3 }, delivered()],
  [
    "resume-accept, chunk as text",
    { type: "resume-accept", fileId: "f", startChunk: "3" },
    from("rejected invalid resume-accept from"),
  ],
  [
    "resume-reject, unknown reason",
    { type: "resume-reject", fileId: "f", reason: "disk-full" },
    delivered({ fileId: "f", reason: "unknown" }),
  ],
  [
    "resume-reject, known reason",
    { type: "resume-reject", fileId: "f", reason: "no-state" },
    delivered({ fileId: "f", reason: "no-state" }),
  ],
  ["resume-reject, no id", { type: "resume-reject" }, from("rejected invalid resume-reject from")],

  ["typing", { type: "typing", isTyping: true }, delivered({ isTyping: true })],
  ["typing, not a boolean", { type: "typing", isTyping: "yes" }, silent],

  [
    "group-invite with an encrypted key",
    {
      type: "group-invite",
      group: { id: "g", name: "Team", members: [PEER, LOCAL], creatorPeerId: PEER },
      encryptedGroupKey: "beef",
    },
    delivered({
      group: { id: "g", name: "Team", members: [PEER, LOCAL], creatorPeerId: PEER },
      encryptedGroupKey: "beef",
    }),
  ],
  [
    "group-invite with a plain key of 64 digits, an empty creator left out",
    {
      type: "group-invite",
      group: { id: "g", name: "Team", members: [PEER, LOCAL], creatorPeerId: "" },
      groupKey: KEY,
    },
    delivered({ group: { id: "g", name: "Team", members: [PEER, LOCAL] }, groupKey: KEY }),
  ],
  [
    "group-invite with a plain key of 63 digits",
    {
      type: "group-invite",
      group: { id: "g", name: "Team", members: [PEER, LOCAL] },
      groupKey: KEY.slice(1),
    },
    from("rejected invalid group key format from", "crypto"),
  ],
  [
    "group-invite, 256 members",
    { type: "group-invite", group: { id: "g", name: "Team", members: ids(256) } },
    delivered(),
  ],
  [
    "group-invite, 257 members",
    { type: "group-invite", group: { id: "g", name: "Team", members: ids(257) } },
    from("rejected invalid group invite from"),
  ],
  [
    "group-invite, empty name",
    { type: "group-invite", group: { id: "g", name: "", members: [] } },
    from("rejected invalid group invite from"),
  ],

  [
    "group-member-removed by the creator",
    { type: "group-member-removed", groupId: "g-known", removedPeerId: OTHER },
    delivered(),
  ],
  [
    "group-member-removed, group without a named creator",
    { type: "group-member-removed", groupId: "g-open", removedPeerId: OTHER },
    delivered(),
  ],
  [
    "group-member-removed, unknown group",
    { type: "group-member-removed", groupId: "g-new", removedPeerId: OTHER },
    delivered(),
  ],
  [
    "group-member-removed by someone not the creator",
    { type: "group-member-removed", groupId: "g-other", removedPeerId: LOCAL },
    rejected(`[webrtc] rejected group-member-removed from ${PEER8} — not the group creator`),
  ],
  [
    "group-member-removed, no removed peer",
    { type: "group-member-removed", groupId: "g-known" },
    from("rejected invalid group-member-removed from"),
  ],

  [
    "message-reaction, any action but remove is add",
    { type: "message-reaction", messageId: "m", emoji: "👍", action: "toggle" },
    delivered({ messageId: "m", emoji: "👍", action: "add" }),
  ],
  [
    "message-reaction, emoji of 32",
    { type: "message-reaction", messageId: "m", emoji: "x".repeat(32), action: "remove" },
    delivered(),
  ],
  [
    "message-reaction, emoji of 33",
    { type: "message-reaction", messageId: "m", emoji: "x".repeat(33), action: "add" },
    silent,
  ],

  [
    "message-edit, encrypted absent reads false",
    { type: "message-edit", messageId: "m", newBody: "x".repeat(5000) },
    delivered({ messageId: "m", newBody: "x".repeat(5000), encrypted: false }),
  ],
  [
    "message-edit, 5001",
    { type: "message-edit", messageId: "m", newBody: "x".repeat(5001) },
    silent,
  ],
  [
    "message-edit, encrypted 30056",
    { type: "message-edit", messageId: "m", newBody: "a".repeat(30056), encrypted: true },
    delivered(),
  ],
  [
    "message-edit, encrypted 30057",
    { type: "message-edit", messageId: "m", newBody: "a".repeat(30057), encrypted: true },
    silent,
  ],
  ["message-deleted", { type: "message-deleted", messageIds: ["m1", "m2"] }, delivered()],
  ["message-deleted, 1001 ids", { type: "message-deleted", messageIds: ids(1001) }, silent],

  [
    "set-disappearing-timer, 0",
    { type: "set-disappearing-timer", duration: 0 },
    delivered({ duration: 0 }),
  ],
  [
    "set-disappearing-timer, negative",
    { type: "set-disappearing-timer", duration: -1 },
    from("rejected invalid set-disappearing-timer from"),
  ],

  ["group-leave", { type: "group-leave", groupId: "g" }, delivered()],
  ["group-leave, no group", { type: "group-leave" }, from("rejected invalid group-leave from")],

  [
    "known-servers, only relay addresses passed on",
    { type: "known-servers", urls: ["wss://relay.example", "http://x.example", "WSS://y.example"] },
    delivered({ urls: ["wss://relay.example"] }),
  ],
  ["known-servers, 101 urls", { type: "known-servers", urls: ids(101) }, silent],
  ["known-servers, a number", { type: "known-servers", urls: [1] }, silent],

  [
    "contact-request, name of 50",
    { type: "contact-request", displayName: "n".repeat(50) },
    delivered(),
  ],
  [
    "contact-request, name of 51",
    { type: "contact-request", displayName: "n".repeat(51) },
    from("rejected contact-request with empty displayName from"),
  ],
  [
    "contact-request, empty name",
    { type: "contact-request", displayName: "" },
    from("rejected contact-request with empty displayName from"),
  ],
  [
    "contact-response, empty name, accepted not a boolean",
    { type: "contact-response", accepted: "yes", displayName: "" },
    delivered({ displayName: "" }),
  ],
  [
    "contact-response, name of 51",
    { type: "contact-response", accepted: true, displayName: "n".repeat(51) },
    from("rejected contact-response with invalid displayName from"),
  ],

  [
    "presence with bot flag",
    { type: "presence", status: "away", isBot: true },
    delivered({ status: "away", isBot: true }),
  ],
  ["presence, unknown status", { type: "presence", status: "busy" }, delivered({})],
];

describe("the peer message catalogue", () => {
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    log = captureLog();
  });

  it.each(CASES)("%s", async (_label, frame, outcome) => {
    const harness = dispatchHarness(GROUPS);
    await harness.receive({ ...frame, v: 1 });
    const warnings = log.texts("warn");
    switch (outcome.kind) {
      case "delivered": {
        expect(harness.delivered).toHaveLength(1);
        const [delivery] = harness.delivered;
        expect(delivery?.type).toBe(frame.type);
        expect(delivery?.peerId).toBe(PEER);
        if (outcome.message !== undefined) expect(delivery?.message).toEqual(outcome.message);
        expect(warnings).toEqual([]);
        expect(harness.rejected()).toBe(0);
        break;
      }
      case "rejected":
        expect(harness.delivered).toEqual([]);
        expect(warnings).toEqual([outcome.line]);
        expect(harness.rejected()).toBe(1);
        break;
      case "silent":
        expect(harness.delivered).toEqual([]);
        expect(warnings).toEqual([]);
        expect(harness.rejected()).toBe(0);
        break;
    }
  });

  it("accepts change responses only from another device of the same identity", async () => {
    const harness = dispatchHarness();
    await harness.receive({ type: "cr-sync-response", changes: [{ table: "messages" }] }, LOCAL);
    expect(harness.delivered).toEqual([
      {
        type: "cr-sync-response",
        peerId: LOCAL,
        message: { changes: [{ table: "messages" }], dbVersion: undefined },
      },
    ]);
    await harness.receive({ type: "cr-sync-response", changes: { table: "messages" } }, LOCAL);
    expect(harness.delivered).toHaveLength(1);
  });
});
