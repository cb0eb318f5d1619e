import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { metrics } from "../../src/base/metrics";
import type { CommandArgs, Invoke } from "../../src/native/bridgeMessages";
import type { ChatMessagePayload } from "../../src/stores/chatMessageRecord";
import { createClientStores } from "../../src/stores/clientStores";
import { FIRST_PAGE_ROWS, LATER_PAGE_ROWS } from "../../src/stores/conversationLoader";
import type {
  ConversationSummary,
  ConversationSummaryRow,
} from "../../src/stores/conversationSummaries";
import type { MessageStore } from "../../src/stores/messageStore";
import { recentPeerIds } from "../../src/ui/sidebar/sidebarModel";
import { FakeStorage } from "../fakeStorage";
import { everyChange } from "../base/frames";
import { createIdentity, nativeCoreForFile } from "../nativeCore";

const PEER = "b2".repeat(32);
const OTHER = "c3".repeat(32);
/** Rows of the long conversation: a first page, a whole later page and a part of one. */
const LONG = FIRST_PAGE_ROWS + LATER_PAGE_ROWS + 100;

const native = nativeCoreForFile();
let me = "";
let serial = 0;

function row(fields: Partial<ChatMessagePayload> = {}): ChatMessagePayload {
  serial += 1;
  return {
    id: `01LOAD${String(serial).padStart(20, "0")}`,
    senderPeerId: PEER,
    senderName: "bob",
    recipientPeerId: me,
    body: `stored ${serial}`,
    timestamp: 1_700_000_000_000 + serial,
    encrypted: false,
    messageType: "text",
    ...fields,
  };
}

async function store(rows: readonly ChatMessagePayload[]): Promise<void> {
  for (let start = 0; start < rows.length; start += 1000) {
    await native.core.invoke("db_add_messages", { messages: rows.slice(start, start + 1000) });
  }
}

/** A fresh set of stores on the test core, with every call it makes recorded. */
function freshStores() {
  const calls: { cmd: string; args?: CommandArgs }[] = [];
  const invoke: Invoke = (cmd, args) => {
    calls.push({ cmd, args });
    return native.core.invoke(cmd, args);
  };
  const stores = createClientStores(invoke, {
    scheduleIdle: () => undefined,
    setInterval: () => 0,
    clearInterval: () => undefined,
    frames: everyChange,
  });
  return { stores, messages: stores.messages, calls };
}

/** What the database says of each conversation, in the store's form (newest first). */
async function storedSummaries(messages: MessageStore): Promise<ConversationSummary[]> {
  await messages.settled();
  const rows = await native.core.invoke<ConversationSummaryRow[]>("db_get_conversation_summaries");
  const key = (r: ConversationSummaryRow) =>
    r.groupId === "" ? `${r.peerId1}:${r.peerId2}` : `group:${r.groupId}`;
  return rows
    .map((r) => ({ ...r, key: key(r) }))
    .sort((a, b) => (a.lastMessageId < b.lastMessageId ? 1 : -1));
}

let queued: ChatMessagePayload;
let expiring: ChatMessagePayload;
let others: ChatMessagePayload[];

beforeAll(async () => {
  me = await createIdentity(native.core);
});

beforeEach(async () => {
  metrics.load(new FakeStorage());
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  await native.core.invoke("db_clear_messages");
  await native.core.invoke("db_clear_deleted_messages");
  const long = Array.from({ length: LONG }, () => row());
  others = [row({ senderPeerId: OTHER }), row({ senderPeerId: me, recipientPeerId: OTHER })];
  // Own and not sent yet: it goes out when the peer's link opens, so it is held from the start.
  queued = row({ senderPeerId: me, recipientPeerId: PEER });
  expiring = row({ senderPeerId: OTHER, expiresAt: 1_700_000_000_000 });
  await store([...long, ...others, queued, expiring]);
  await native.core.invoke("db_mark_delivered", { id: others[1]?.id, status: 2 });
}, 60_000);

describe("start-up load", () => {
  it("holds one summary per conversation and the rows with work left, not the others", async () => {
    const { messages } = freshStores();
    await messages.loadMessages();

    expect(messages.size).toBe(2);
    expect(messages.getQueuedMessages(me, PEER).map((m) => m.id)).toEqual([queued.id]);
    expect(messages.getMessage(expiring.id)).toBeDefined();
    expect(messages.conversationSummaries()).toEqual(await storedSummaries(messages));
    expect(messages.conversationSummaries().map((s) => s.messageCount)).toEqual([3, LONG + 1]);
    expect(messages.listConversationPartners(me).sort()).toEqual([PEER, OTHER].sort());
    // The expiry sweep finds what expires without the conversation being opened.
    expect(messages.sweepExpired()).toBe(1);
  });

  it("names a partner whose last message was ours from their own newest message", async () => {
    const dave = "d4".repeat(32);
    await store([
      row({ senderPeerId: dave, senderName: "dave" }),
      row({ senderPeerId: dave, senderName: "dave again" }),
      row({ senderPeerId: dave, senderName: "" }),
      row({ senderPeerId: me, senderName: "alice", recipientPeerId: dave }),
    ]);
    const { messages } = freshStores();
    await messages.loadMessages();
    const sidebarNames = () =>
      recentPeerIds({
        partners: messages.listConversationPartners(me),
        localPeerId: me,
        topology: null,
        acceptedIds: new Set(),
        isGroup: () => false,
        names: messages,
      }).map((peerId) => messages.displayNameOrUnknown(peerId));

    expect(messages.isConversationLoaded(me, dave)).toBe(false);
    expect(sidebarNames()).toContain("dave again");
    // An own message more keeps the name; a newer one of theirs renames them.
    messages.addMessage(
      messages.createMessage({
        senderPeerId: me,
        senderName: "alice",
        recipientPeerId: dave,
        body: "x",
      }),
    );
    expect(messages.getDisplayName(dave)).toBe("dave again");
    messages.addMessage(
      messages.createMessage({
        senderPeerId: dave,
        senderName: "David",
        recipientPeerId: me,
        body: "y",
      }),
    );
    expect(messages.getDisplayName(dave)).toBe("David");
    expect(messages.conversationSummaries()).toEqual(await storedSummaries(messages));
  });

  it("still finds old messages by search without reading their conversation", async () => {
    const old = others[0];
    if (!old) throw new Error("no row");
    await native.core.invoke("db_index_messages", {
      messages: [
        {
          messageId: old.id,
          plaintextBody: "a rhubarb pie",
          senderName: old.senderName,
          timestamp: old.timestamp,
        },
      ],
    });
    const { messages } = freshStores();
    await messages.loadMessages();
    const hits = await messages.searchMessages("rhubarb", 10);
    expect(hits.map((hit) => hit.messageId)).toEqual([old.id]);
    expect(messages.isConversationLoaded(me, OTHER)).toBe(false);
  });
});

describe("opening a conversation", () => {
  it("reads its rows newest page first, each page shown as it comes, once", async () => {
    const { messages, calls } = freshStores();
    await messages.loadMessages();
    expect(messages.isConversationLoaded(me, PEER)).toBe(false);
    const shown: number[] = [];
    messages.changes.subscribe(() => shown.push(messages.getConversation(me, PEER).length));

    await messages.loadConversation(me, PEER);

    const pages = calls.filter((call) => call.cmd === "db_get_conversation_page");
    expect(pages.map((call) => call.args?.["limit"])).toEqual([
      FIRST_PAGE_ROWS,
      LATER_PAGE_ROWS,
      LATER_PAGE_ROWS,
    ]);
    // The queued own message is the newest and already held: the first page adds 199 to it.
    expect(shown).toEqual([FIRST_PAGE_ROWS, FIRST_PAGE_ROWS + LATER_PAGE_ROWS, LONG + 1]);
    const ids = messages.getConversation(me, PEER).map((m) => m.id);
    expect(ids).toEqual([...ids].sort());
    expect(new Set(ids).size).toBe(LONG + 1);
    expect(messages.isConversationLoaded(me, PEER)).toBe(true);

    await messages.loadConversation(me, PEER);
    expect(calls.filter((call) => call.cmd === "db_get_conversation_page")).toHaveLength(3);
    // What history sync lists for the peer is now every stored id.
    expect(messages.getKnownIds(me, PEER, [])).toHaveLength(LONG + 1);
  });

  it("never brings back a row deleted or a conversation removed while it was being read", async () => {
    const { messages } = freshStores();
    await messages.loadMessages();
    const loading = messages.loadConversation(me, PEER);
    await messages.deleteConversation(me, PEER);
    await loading;
    expect(messages.getConversation(me, PEER)).toEqual([]);

    const reading = messages.loadConversation(me, OTHER);
    expect(messages.deleteMessage(expiring.id)).toBe(true);
    await reading;
    expect(messages.getConversation(me, OTHER).map((m) => m.id)).toEqual(others.map((m) => m.id));
  });

  it("holds single stored messages on request, leaving out unknown and deleted ids", async () => {
    const { messages } = freshStores();
    await messages.loadMessages();
    const [first, second] = others;
    if (!first || !second) throw new Error("no rows");
    messages.rememberDeleted(second.id);
    await messages.holdStored([first.id, second.id, "01UNKNOWN"]);
    expect(messages.getMessage(first.id)?.senderPeerId).toBe(OTHER);
    expect(messages.getMessage(second.id)).toBeUndefined();
    expect(messages.getMessage("01UNKNOWN")).toBeUndefined();
  });
});

describe("conversation summaries", () => {
  it("match the stored rows after sends, deletes, a conversation removed and a clear", async () => {
    const { messages } = freshStores();
    await messages.loadMessages();
    const matchStored = async () => {
      await vi.waitFor(async () => {
        expect(messages.conversationSummaries()).toEqual(await storedSummaries(messages));
      });
    };

    const sent = messages.createMessage({
      senderPeerId: me,
      senderName: "alice",
      recipientPeerId: PEER,
      body: "new",
    });
    messages.addMessage(sent);
    expect(messages.conversationSummaries()[0]).toMatchObject({
      lastMessageId: sent.id,
      messageCount: LONG + 2,
    });
    await matchStored();

    // The newest goes: the one before it is in the database only.
    messages.deleteMessage(sent.id);
    await matchStored();
    messages.deleteMessage(queued.id);
    await matchStored();
    const withPeer = messages.conversationSummaries().find((s) => s.key.includes(PEER));
    expect(withPeer?.messageCount).toBe(LONG);

    await messages.deleteConversation(me, OTHER);
    await matchStored();
    expect(messages.conversationSummaries()).toHaveLength(1);

    await messages.clearAllMessages();
    expect(messages.conversationSummaries()).toEqual([]);
    await matchStored();
  });
});
