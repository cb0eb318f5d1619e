import { execFileSync } from "node:child_process";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Invoke } from "../../src/native/bridgeMessages";
import type { ChatMessage } from "../../src/protocol/peerMessages";
import type { ChatMessageRow } from "../../src/stores/chatMessageRecord";
import { createClientStores, type ClientStores } from "../../src/stores/clientStores";
import { MAX_HELD_MESSAGES } from "../../src/stores/heldMessages";
import { takeMergedRows } from "../../src/stores/mergeIntake";
import { metrics } from "../../src/base/metrics";
import { FakeStorage } from "../fakeStorage";
import { startNativeCore, nativeCoreForFile, type NativeCore } from "../nativeCore";

const ME = "a1".repeat(32);
const PEER = "b2".repeat(32);
const OTHER = "c3".repeat(32);

const native = nativeCoreForFile();

let clock = 1_700_000_000_000;
let serial = 0;

/** A message with an id that sorts after every earlier one of this file. */
function message(fields: Partial<ChatMessage> = {}): ChatMessage {
  serial += 1;
  return {
    id: `01TEST${String(serial).padStart(20, "0")}`,
    senderPeerId: PEER,
    senderName: "bob",
    recipientPeerId: ME,
    body: `hello ${serial}`,
    timestamp: clock,
    encrypted: false,
    messageType: "text",
    ...fields,
  };
}

interface Harness {
  stores: ClientStores;
  idle: (() => void)[];
  waits: number[];
}

function storesOn(core: NativeCore, invoke: Invoke = core.invoke): Harness {
  const idle: (() => void)[] = [];
  const waits: number[] = [];
  const stores = createClientStores(invoke, {
    now: () => clock,
    scheduleIdle: (task) => idle.push(task),
    sleep: (ms) => {
      waits.push(ms);
      return Promise.resolve();
    },
    setInterval: () => 0,
    clearInterval: () => undefined,
  });
  return { stores, idle, waits };
}

async function storedRows(core: NativeCore): Promise<ChatMessageRow[]> {
  return core.invoke<ChatMessageRow[]>("db_get_all_messages");
}

beforeEach(async () => {
  metrics.load(new FakeStorage());
  await native.core.invoke("db_clear_messages");
  await native.core.invoke("db_clear_deleted_messages");
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
}, 60_000);

afterEach(() => {
  clock += 1000;
});

describe("adding messages", () => {
  it("refuses a duplicate (counted) and a deleted id (not counted), also after a restart", async () => {
    const { stores } = storesOn(native.core);
    const { messages } = stores;
    const first = message();
    expect(messages.addMessage(first)).toBe(true);
    expect(messages.addMessage({ ...first })).toBe(false);
    expect(metrics.get("messages.duplicate")).toBe(1);
    expect(metrics.get("messages.received")).toBe(1);

    expect(messages.deleteMessage(first.id)).toBe(true);
    expect(messages.addMessage({ ...first })).toBe(false);
    expect(metrics.get("messages.duplicate")).toBe(1);
    await messages.settled();
    expect(await storedRows(native.core)).toEqual([]);

    // A fresh store on the same database still refuses the id.
    const reloaded = storesOn(native.core).stores.messages;
    await reloaded.loadMessages();
    expect(reloaded.addMessage({ ...first })).toBe(false);
    expect(reloaded.size).toBe(0);
  });

  it("keeps conversations in id order whatever the arrival order", () => {
    const { messages } = storesOn(native.core).stores;
    const [a, b, c] = [message(), message({ senderPeerId: ME, recipientPeerId: PEER }), message()];
    const elsewhere = message({ senderPeerId: OTHER });
    for (const entry of [c, elsewhere, a, b]) messages.addMessage(entry);
    expect(messages.getConversation(ME, PEER).map((entry) => entry.id)).toEqual([a.id, b.id, c.id]);
    expect(messages.getConversation(PEER, ME)).toBe(messages.getConversation(ME, PEER));
    expect(messages.listConversationPartners(ME).sort()).toEqual([OTHER, PEER].sort());
  });

  it("does not remember an id that was never held", async () => {
    const { messages } = storesOn(native.core).stores;
    expect(messages.deleteMessage("never-held")).toBe(false);
    expect(messages.isDeleted("never-held")).toBe(false);
    await messages.settled();
    expect(await native.core.invoke<string[]>("db_get_deleted_message_ids")).toEqual([]);
  });
});

describe("persistence", () => {
  it("marks a message failed after three failed attempts, waiting 1000 then 2000 ms", async () => {
    const dead = await startNativeCore();
    await dead.stop();
    const { stores, waits } = storesOn(dead);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const own = message({ senderPeerId: ME, recipientPeerId: PEER });
    stores.messages.addMessage(own);
    await stores.messages.settled();

    expect(waits).toEqual([1000, 2000]);
    expect(stores.messages.getMessageStatus(own, ME)).toBe("failed");
    expect(stores.messages.getMessage(own.id)).toBeDefined();
    expect(metrics.get("messages.persist_failed")).toBe(1);
    expect(warnings).toHaveBeenCalledWith(
      "[db]",
      "persist failed (attempt 2/3), retrying:",
      expect.stringContaining("native bridge closed"),
    );
    expect(errors).toHaveBeenCalledWith(
      "[db]",
      "failed to persist message after 3 attempts:",
      expect.any(String),
    );
    await dead.dispose();
  });

  it("writes a burst in one transaction per kind, and a batch failing half-way keeps none of it", async () => {
    const commands: string[] = [];
    const { messages } = storesOn(native.core, (name, args) => {
      commands.push(name);
      return native.core.invoke(name, args);
    }).stores;
    const burst = Array.from({ length: 5 }, () => message());
    for (const entry of burst) messages.addMessage(entry);
    messages.markRead(burst.map((entry) => entry.id));
    await messages.settled();
    expect(commands).toEqual(["db_add_messages", "db_index_messages", "db_mark_delivered_all"]);
    expect((await storedRows(native.core)).map((row) => row.deliveryStatus)).toEqual([
      3, 3, 3, 3, 3,
    ]);

    // A second connection adds a trigger that refuses one row of the next batch.
    const database = path.join(native.core.dataDir, "hushlane.db");
    const sql = (text: string) => execFileSync("sqlite3", [database, text]);
    sql(
      "CREATE TRIGGER refuse_one BEFORE INSERT ON messages WHEN NEW.body = 'refused' " +
        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;",
    );
    try {
      vi.spyOn(console, "warn").mockImplementation(() => undefined);
      vi.spyOn(console, "error").mockImplementation(() => undefined);
      const batch = [
        message({ senderPeerId: ME, recipientPeerId: PEER }),
        message({ senderPeerId: ME, recipientPeerId: PEER, body: "refused" }),
        message({ senderPeerId: ME, recipientPeerId: PEER }),
      ];
      for (const entry of batch) messages.addMessage(entry);
      expect(await Promise.all(batch.map((entry) => messages.whenStored(entry.id)))).toEqual([
        false,
        false,
        false,
      ]);
      const stored = new Set((await storedRows(native.core)).map((row) => row.id));
      expect(batch.filter((entry) => stored.has(entry.id))).toEqual([]);
      expect(batch.map((entry) => messages.getMessageStatus(entry, ME))).toEqual([
        "failed",
        "failed",
        "failed",
      ]);
      expect(metrics.get("messages.persist_failed")).toBe(3);
    } finally {
      sql("DROP TRIGGER refuse_one;");
    }
  });

  it("keeps delivery states, edits and expiry in the database across a restart", async () => {
    const { messages } = storesOn(native.core).stores;
    const sent = message({ senderPeerId: ME, recipientPeerId: PEER });
    const delivered = message({ senderPeerId: ME, recipientPeerId: PEER });
    const read = message({ senderPeerId: ME, recipientPeerId: PEER });
    const queued = message({ senderPeerId: ME, recipientPeerId: PEER, expiresAt: clock + 60_000 });
    for (const entry of [sent, delivered, read, queued]) messages.addMessage(entry);
    messages.markSent(sent.id);
    messages.markDelivered([delivered.id]);
    messages.markRead([read.id]);
    messages.markDelivered([read.id]);
    messages.editMessage(sent.id, "edited text");
    await messages.settled();

    const reloaded = storesOn(native.core).stores.messages;
    await reloaded.loadMessages();
    await reloaded.loadConversation(ME, PEER);
    const status = (entry: ChatMessage) => {
      const held = reloaded.getMessage(entry.id);
      return held && reloaded.getMessageStatus(held, ME);
    };
    expect([sent, delivered, read, queued].map(status)).toEqual([
      "sent",
      "delivered",
      "read",
      "queued",
    ]);
    expect(reloaded.getMessage(sent.id)).toMatchObject({
      body: "edited text",
      edited: true,
      editedAt: clock,
    });
    expect(reloaded.getMessage(queued.id)?.expiresAt).toBe(clock + 60_000);
    expect(reloaded.getQueuedMessages(ME, PEER).map((entry) => entry.id)).toEqual([queued.id]);
  });

  it("records a read receipt for an id never seen, in memory and in the database", async () => {
    const { messages } = storesOn(native.core).stores;
    const later = message({ senderPeerId: ME, recipientPeerId: PEER });
    messages.markRead([later.id]);
    messages.addMessage(later);
    expect(messages.getMessageStatus(later, ME)).toBe("read");
    await messages.settled();
    const [row] = await storedRows(native.core);
    expect(row?.deliveryStatus).toBe(3);
  });

  it("shows no status for a message to oneself until it is marked sent", () => {
    const { messages } = storesOn(native.core).stores;
    const note = message({ senderPeerId: ME, recipientPeerId: ME });
    messages.addMessage(note);
    expect(messages.getMessageStatus(note, ME)).toBeUndefined();
    messages.markSent(note.id);
    expect(messages.getMessageStatus(note, ME)).toBe("sent");
  });
});

describe("eviction", () => {
  it("drops exactly the oldest message when the 50001st arrives; the database keeps it", async () => {
    const { stores, idle } = storesOn(native.core);
    const { messages } = stores;
    const all: ChatMessage[] = [];
    // Encrypted bodies are not indexed, so each message costs one database write.
    for (let i = 0; i <= MAX_HELD_MESSAGES; i += 1) all.push(message({ encrypted: true }));
    for (const entry of all.slice(1)) messages.addMessage(entry);
    expect(idle).toHaveLength(0);
    messages.addMessage(all[0] as ChatMessage);
    expect(idle).toHaveLength(1);

    idle.shift()?.();
    expect(messages.size).toBe(MAX_HELD_MESSAGES);
    const oldest = all[0] as ChatMessage;
    expect(messages.getMessage(oldest.id)).toBeUndefined();
    expect(messages.getConversation(ME, PEER)[0]?.id).toBe(all[1]?.id);

    // Two more arrivals before the idle moment share one pass.
    messages.addMessage(message({ encrypted: true }));
    messages.addMessage(message({ encrypted: true }));
    expect(idle).toHaveLength(1);
    idle.shift()?.();
    expect(messages.size).toBe(MAX_HELD_MESSAGES);
    expect(messages.getMessage(all[2]?.id ?? "")).toBeUndefined();

    await messages.settled();
    expect(await storedRows(native.core)).toHaveLength(MAX_HELD_MESSAGES + 3);
    // Evicted, not deleted: it may come back.
    expect(messages.isDeleted(oldest.id)).toBe(false);
    expect(messages.addMessage({ ...oldest })).toBe(true);
    await messages.settled();
  }, 240_000);
});

describe("expiry, edits, search", () => {
  it("deletes an expired message at the next sweep and never takes it back", async () => {
    const { messages } = storesOn(native.core).stores;
    const expiring = message({ expiresAt: clock + 5000 });
    const lasting = message();
    messages.addMessage(expiring);
    messages.addMessage(lasting);
    expect(messages.sweepExpired()).toBe(0);
    clock += 5000;
    expect(messages.sweepExpired()).toBe(1);
    expect(messages.getMessage(expiring.id)).toBeUndefined();
    expect(messages.addMessage({ ...expiring })).toBe(false);
    await messages.settled();
    expect((await storedRows(native.core)).map((row) => row.id)).toEqual([lasting.id]);
    expect(await native.core.invoke<string[]>("db_get_deleted_message_ids")).toEqual([expiring.id]);
  });

  it("renews the search entry of an edited plain message; the decrypted cache misses", async () => {
    const { messages } = storesOn(native.core).stores;
    const plain = message({ body: "meet at the lighthouse" });
    messages.addMessage(plain);
    messages.cacheDecryptedBody(plain, "meet at the lighthouse");
    await messages.settled();
    expect(await messages.searchMessages("lighthouse", 10)).toEqual([
      expect.objectContaining({
        messageId: plain.id,
        snippet: "meet at the <mark>lighthouse</mark>",
      }),
    ]);
    messages.editMessage(plain.id, "meet at the harbour");
    await messages.settled();
    expect(await messages.searchMessages("lighthouse", 10)).toEqual([]);
    expect((await messages.searchMessages("harbour", 10))[0]?.messageId).toBe(plain.id);
    expect(messages.getDecryptedBody(messages.getMessage(plain.id) as ChatMessage)).toBeUndefined();
    expect(await messages.searchMessages("   ", 10)).toEqual([]);
  });
});

describe("queries", () => {
  it("leaves file offers out of read receipts", () => {
    const { messages } = storesOn(native.core).stores;
    const text = message();
    const offer = messages.createFileOfferMessage(PEER, "bob", ME, "f1", "a.txt", 3);
    const own = message({ senderPeerId: ME, recipientPeerId: PEER });
    for (const entry of [text, offer, own]) messages.addMessage(entry);
    expect(messages.getReadReceiptIds(PEER, ME)).toEqual([text.id]);
    expect(JSON.parse(offer.body)).toEqual({ fileId: "f1", fileName: "a.txt", fileSize: 3 });
  });
});

describe("conversations", () => {
  it("indexes a message under its group only when the group is known at insertion", async () => {
    const { stores } = storesOn(native.core);
    const { messages, groups } = stores;
    const group = await groups.createGroupRecord("team", [ME, PEER], ME);
    const inGroup = message({ recipientPeerId: group.id });
    const unknownGroup = message({ recipientPeerId: "01UNKNOWNGROUP" });
    const direct = message();
    for (const entry of [inGroup, unknownGroup, direct]) messages.addMessage(entry);
    expect(messages.getGroupConversation(group.id).map((entry) => entry.id)).toEqual([inGroup.id]);
    expect(messages.getGroupConversation("01UNKNOWNGROUP")).toEqual([]);
    expect(messages.getKnownIds(ME, PEER, [group.id])).toEqual([direct.id, inGroup.id]);
    expect(
      messages.getMissingMessages(ME, PEER, [direct.id], [group.id]).map((entry) => entry.id),
    ).toEqual([inGroup.id]);
    expect(messages.getGroupReadReceiptIds(group.id, ME)).toEqual(new Map([[PEER, [inGroup.id]]]));
    await messages.settled();
  });

  it("deletes one conversation for good and clears everything, deleted ids included", async () => {
    const { messages } = storesOn(native.core).stores;
    const withPeer = [message(), message({ senderPeerId: ME, recipientPeerId: PEER })];
    const withOther = message({ senderPeerId: OTHER });
    for (const entry of [...withPeer, withOther]) messages.addMessage(entry);
    await messages.settled();
    await messages.deleteConversation(PEER, ME);
    expect(messages.getConversation(ME, PEER)).toEqual([]);
    expect(messages.addMessage({ ...(withPeer[0] as ChatMessage) })).toBe(false);
    expect((await storedRows(native.core)).map((row) => row.id)).toEqual([withOther.id]);
    expect((await native.core.invoke<string[]>("db_get_deleted_message_ids")).sort()).toEqual(
      withPeer.map((entry) => entry.id).sort(),
    );

    await messages.clearAllMessages();
    expect(messages.size).toBe(0);
    expect(await storedRows(native.core)).toEqual([]);
    expect(await native.core.invoke<string[]>("db_get_deleted_message_ids")).toEqual([]);
    expect(messages.addMessage({ ...(withPeer[0] as ChatMessage) })).toBe(true);
    await messages.settled();
  });

  it("takes in rows stored behind its back that are newer than the newest held", async () => {
    const { messages } = storesOn(native.core).stores;
    const held = message();
    messages.addMessage(held);
    await messages.settled();
    const merged = message({ senderPeerId: ME, recipientPeerId: PEER });
    await native.core.invoke("db_add_message", { message: merged });
    await native.core.invoke("db_mark_delivered", { id: merged.id, status: 2 });
    await messages.loadNewMessages();
    expect(messages.getConversation(ME, PEER).map((entry) => entry.id)).toEqual([
      held.id,
      merged.id,
    ]);
    expect(messages.getMessageStatus(messages.getMessage(merged.id) as ChatMessage, ME)).toBe(
      "delivered",
    );
  });

  it("takes another device's edit and expiry onto a held message, and their removal", async () => {
    const { messages } = storesOn(native.core).stores;
    const held = message();
    messages.addMessage(held);
    await messages.settled();
    const row = (await storedRows(native.core)).find((entry) => entry.id === held.id);
    if (!row) throw new Error("the held message was not stored");
    const expiresAt = clock + 60_000;
    const edit = { ...row, body: "edited elsewhere", edited: true, editedAt: 5, expiresAt };
    takeMergedRows(messages, [edit]);
    expect(messages.getMessage(held.id)).toMatchObject({
      body: "edited elsewhere",
      edited: true,
      editedAt: 5,
      expiresAt,
    });
    takeMergedRows(messages, [{ ...edit, edited: false, editedAt: 0, expiresAt: 0 }]);
    const plain = messages.getMessage(held.id);
    expect([plain?.edited, plain?.editedAt, plain?.expiresAt]).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
  });
});
