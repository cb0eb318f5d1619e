import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { metrics } from "../../src/base/metrics";
import { SYNC_FRAME_BYTES } from "../../src/messaging/syncPaging";
import { wire } from "../../src/protocol/wire";
import type { ChatMessage, ChatMessageRow } from "../../src/stores/chatMessageRecord";
import { FakeStorage } from "../fakeStorage";
import { TestNetwork, type TestClient } from "./messagingPair";

let network: TestNetwork;
let warnings: MockInstance;

beforeEach(() => {
  metrics.load(new FakeStorage());
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  warnings = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  network = new TestNetwork();
});

afterEach(async () => {
  await network.dispose();
  vi.restoreAllMocks();
});

/** Two devices of one identity ("alice"), both with change tracking, and Bob. */
async function twoDevicesAndBob() {
  const laptop = await network.addClient("laptop", { identity: "alice", changeTracking: true });
  const phone = await network.addClient("phone", { identity: "alice", changeTracking: true });
  const bob = await network.addClient("bob", { changeTracking: true });
  return { laptop, phone, bob };
}

function message(
  from: TestClient,
  to: TestClient,
  id: string,
  fields: Partial<ChatMessage> = {},
): ChatMessage {
  return {
    id,
    senderPeerId: from.peerId,
    senderName: from.name,
    recipientPeerId: to.peerId,
    body: `body of ${id}`,
    timestamp: 1_700_000_000_000,
    encrypted: false,
    messageType: "text",
    ...fields,
  };
}

function held(client: TestClient, id: string) {
  return client.stores.messages.getMessage(id);
}

/** The value, which the test needs to exist. */
function present<T>(value: T | undefined): T {
  if (value === undefined) throw new Error("expected a value");
  return value;
}

function statusOf(client: TestClient, id: string) {
  return client.stores.messages.getMessageStatus(present(held(client, id)), client.peerId);
}

async function storedRow(client: TestClient, id: string): Promise<ChatMessageRow | undefined> {
  const [row] = await client.core.invoke<ChatMessageRow[]>("db_get_messages_by_ids", { ids: [id] });
  return row;
}

function framesOf(client: TestClient, type: string) {
  return network.frames.filter(
    (frame) =>
      frame.message.type === type && frame.receiver !== client.name && frame.from === client.peerId,
  );
}

/** Opens the link, waits for the exchange, closes it again. */
async function meet(a: TestClient, b: TestClient): Promise<void> {
  await network.connect(a, b);
  await network.settle();
  await network.disconnect(a, b);
}

describe("change exchange between two devices of one identity", () => {
  it("brings messages, edits, deletes and receipts over both ways, on every meeting", async () => {
    const { laptop, phone, bob } = await twoDevicesAndBob();
    // The laptop talks to Bob while the phone is away.
    await network.connect(laptop, bob);
    await laptop.messaging.sendChatMessage(bob.peerId, "first");
    await laptop.messaging.sendChatMessage(bob.peerId, "to be edited");
    await laptop.messaging.sendChatMessage(bob.peerId, "to be deleted");
    await network.settle();
    bob.messaging.sendReadReceipts(laptop.peerId);
    await network.settle();
    const [first, edited, deleted] = laptop.stores.messages
      .getConversation(laptop.peerId, bob.peerId)
      .map((entry) => ({ id: entry.id }));
    await laptop.messaging.sendEditMessage(bob.peerId, present(edited).id, "edited on the laptop");
    laptop.messaging.sendDeleteMessage(bob.peerId, present(deleted).id);
    await network.settle();
    await network.disconnect(laptop, bob);

    await meet(laptop, phone);
    const onPhone = phone.stores.messages.getConversation(phone.peerId, bob.peerId);
    expect(onPhone.map((m) => m.id)).toEqual([present(first).id, present(edited).id]);
    expect(held(phone, present(edited).id)?.edited).toBe(true);
    expect(held(phone, present(edited).id)?.body).toBe(held(laptop, present(edited).id)?.body);
    expect(statusOf(phone, present(first).id)).toBe("read");
    expect(phone.stores.messages.isDeleted(present(deleted).id)).toBe(true);
    // Only proven own devices exchange changes; the message list ran with Bob.
    expect(framesOf(laptop, "cr-sync-response").every((frame) => frame.receiver === "phone")).toBe(
      true,
    );

    // Now the phone works alone: a new message (placed before the laptop's newest ones would
    // be, as it is older) and a delete; the laptop takes both in when they meet again.
    phone.stores.messages.addMessage(message(bob, phone, "00000000000000000000000OLD"));
    phone.messaging.sendDeleteMessage(bob.peerId, present(first).id);
    await network.settle();
    await meet(phone, laptop);
    expect(held(laptop, "00000000000000000000000OLD")?.body).toBe(
      "body of 00000000000000000000000OLD",
    );
    expect(held(laptop, present(first).id)).toBeUndefined();
    expect(laptop.stores.messages.isDeleted(present(first).id)).toBe(true);
  }, 60_000);

  it("skips no change after the receiver's own clock ran ahead of the sender's", async () => {
    const { laptop, phone, bob } = await twoDevicesAndBob();
    laptop.stores.messages.addMessage(message(bob, laptop, "01A"));
    await meet(laptop, phone);
    // The phone writes much more than the laptop: its own feed version runs far ahead.
    for (let i = 0; i < 40; i += 1) {
      phone.stores.messages.addMessage(message(bob, phone, `02B${String(i).padStart(3, "0")}`));
    }
    await network.settle();
    await meet(laptop, phone);
    laptop.stores.messages.addMessage(message(bob, laptop, "03C"));
    await network.settle();
    await meet(laptop, phone);
    expect(held(phone, "03C")?.body).toBe("body of 03C");
    expect(held(laptop, "02B039")).toBeDefined();
    // The positions are kept under the site IDs, persisted in that form.
    const states =
      await phone.core.invoke<{ peerId: string; siteId: string; lastSeenVersion: number }[]>(
        "db_get_cr_sync_states",
      );
    expect(states).toContainEqual(
      expect.objectContaining({ peerId: laptop.localSiteId, siteId: laptop.localSiteId }),
    );
  }, 60_000);

  it("merges a 30 000-character sealed body whole, in frames the link carries", async () => {
    const { laptop, phone, bob } = await twoDevicesAndBob();
    const long = "ab".repeat(15_000);
    for (let i = 0; i < 12; i += 1) {
      laptop.stores.messages.addMessage(
        message(bob, laptop, `04L${String(i).padStart(2, "0")}`, { body: long, encrypted: true }),
      );
    }
    await network.settle();
    await meet(laptop, phone);
    for (let i = 0; i < 12; i += 1) {
      expect(held(phone, `04L${String(i).padStart(2, "0")}`)?.body).toBe(long);
    }
    const responses = framesOf(laptop, "cr-sync-response");
    expect(responses.length).toBeGreaterThan(1);
    expect(Math.max(...responses.map((frame) => frame.bytes))).toBeLessThanOrEqual(
      SYNC_FRAME_BYTES,
    );
  }, 60_000);

  it("keeps a merged delete deleted when a third party offers the message again", async () => {
    const { laptop, phone, bob } = await twoDevicesAndBob();
    await network.connect(laptop, bob);
    await bob.messaging.sendChatMessage(laptop.peerId, "soon gone");
    await network.settle();
    const [gone] = bob.stores.messages.getConversation(bob.peerId, laptop.peerId);
    laptop.stores.messages.deleteMessage(present(gone).id);
    await network.settle();
    await network.disconnect(laptop, bob);
    // The phone got the message from Bob before and holds it.
    phone.stores.messages.addMessage({ ...present(gone) });
    await meet(laptop, phone);
    expect(held(phone, present(gone).id)).toBeUndefined();
    expect(await phone.core.invoke<string[]>("db_get_deleted_message_ids")).toContain(
      present(gone).id,
    );
    // Bob's history offers it again: it stays deleted.
    await meet(phone, bob);
    expect(held(phone, present(gone).id)).toBeUndefined();
    expect(await storedRow(phone, present(gone).id)).toBeUndefined();
  }, 60_000);

  it("never lowers a delivery state: the device with the higher one writes it again", async () => {
    const { laptop, phone, bob } = await twoDevicesAndBob();
    const own = message(laptop, bob, "05D");
    laptop.stores.messages.addMessage(own);
    await meet(laptop, phone);
    // Apart: the laptop sees it sent, then delivered (two writes); the phone sees it read (one).
    laptop.stores.messages.markSent("05D");
    laptop.stores.messages.markDelivered(["05D"]);
    phone.stores.messages.markRead(["05D"]);
    await network.settle();
    await meet(laptop, phone);
    await meet(laptop, phone);
    for (const device of [laptop, phone]) {
      expect(statusOf(device, "05D")).toBe("read");
      expect((await storedRow(device, "05D"))?.deliveryStatus).toBe(3);
    }
  }, 60_000);

  it("exchanges no change on an own-ID link that failed the proof", async () => {
    const { laptop, phone } = await twoDevicesAndBob();
    // A note to self: the one conversation the message list has between two own devices.
    laptop.stores.messages.addMessage(message(laptop, laptop, "06E"));
    await network.settle();
    laptop.unproven.add(laptop.peerId);
    phone.unproven.add(phone.peerId);
    await network.connect(laptop, phone);
    await network.settle();
    expect(framesOf(laptop, "cr-sync-response")).toEqual([]);
    expect(framesOf(phone, "cr-sync-response")).toEqual([]);
    // The message list still runs: the phone has the message, taken in as a message.
    expect(held(phone, "06E")).toBeDefined();
    // Changes and pushes sent on the unproven link anyway are ignored.
    const [change] = await laptop.core.invoke<unknown[]>("db_get_changes_since", {
      peerSiteId: "00",
      sinceVersion: 0,
    });
    const forged = {
      ...(change as Record<string, unknown>),
      pk: "'06X'",
      cid: "body",
      val: "forged",
    };
    const before = await phone.core.invoke<number>("db_apply_changes", { changes: [] });
    laptop.host.connMgr.sendTo(
      phone.peerId,
      wire({ type: "cr-sync-response", changes: [forged], dbVersion: 99 }),
    );
    laptop.host.connMgr.sendTo(phone.peerId, wire({ type: "cr-sync-push" }));
    await network.settle();
    expect(await storedRow(phone, "06X")).toBeUndefined();
    expect(await phone.core.invoke<number>("db_apply_changes", { changes: [] })).toBe(before);
    expect(framesOf(phone, "cr-sync-request")).toEqual([]);
  }, 60_000);
});

describe("message-list exchange", () => {
  it("covers more than 5000 ids in windows; own messages coming back count as delivered", async () => {
    const alice = await network.addClient("alice");
    const bob = await network.addClient("bob");
    const count = 5100;
    for (let i = 0; i < count; i += 1) {
      const id = `07M${String(i).padStart(5, "0")}`;
      // Every hundredth is Alice's own, and her device lost it; the rest are Bob's, held by both.
      const lost = i % 100 === 0;
      const entry = lost ? message(alice, bob, id) : message(bob, alice, id);
      if (!lost) alice.stores.messages.addMessage(entry);
      bob.stores.messages.addMessage({ ...entry });
    }
    await network.settle();
    await network.connect(alice, bob);
    await network.settle();
    expect(alice.stores.messages.getConversation(alice.peerId, bob.peerId)).toHaveLength(count);
    const requests = framesOf(alice, "sync-request");
    expect(requests).toHaveLength(2);
    expect(requests.every((frame) => (frame.message.knownIds as string[]).length <= 5000)).toBe(
      true,
    );
    // Only what Alice lacked came back, within the frame limit, and her own messages that came
    // from Bob show delivered and are not sent to him again.
    const responses = framesOf(bob, "sync-response");
    const carried = responses.flatMap((frame) => frame.message.messages as ChatMessage[]);
    expect(carried).toHaveLength(count / 100);
    expect(Math.max(...responses.map((frame) => frame.bytes))).toBeLessThanOrEqual(
      SYNC_FRAME_BYTES,
    );
    expect(statusOf(alice, "07M00100")).toBe("delivered");
    expect(framesOf(alice, "chat")).toEqual([]);
    expect(warnings).not.toHaveBeenCalledWith(
      expect.anything(),
      expect.stringContaining("rejected"),
    );
  }, 120_000);

  it("carries no file-offer record either way: each side keeps its own card of the offer", async () => {
    const alice = await network.addClient("alice");
    const bob = await network.addClient("bob");
    const offer = JSON.stringify({ fileId: "f-1", fileName: "a.png", fileSize: 3 });
    // Each side recorded the same offer under its own id; Bob also holds a text Alice lacks.
    const fileOffer = { body: offer, messageType: "file-offer" as const };
    alice.stores.messages.addMessage(message(alice, bob, "07F00001", fileOffer));
    bob.stores.messages.addMessage(message(alice, bob, "07F00002", fileOffer));
    bob.stores.messages.addMessage(message(bob, alice, "07F00003"));
    await network.settle();
    await network.connect(alice, bob);
    await network.settle();
    const ids = (client: TestClient) =>
      client.stores.messages.getConversation(alice.peerId, bob.peerId).map((m) => m.id);
    expect(ids(alice)).toEqual(["07F00001", "07F00003"]);
    expect(ids(bob)).toEqual(["07F00002", "07F00003"]);

    // A peer that still sends its record in an answer has it ignored.
    network.carry(
      bob,
      alice,
      wire({ type: "sync-response", messages: [message(alice, bob, "07F00002", fileOffer)] }),
    );
    await network.settle();
    expect(ids(alice)).toEqual(["07F00001", "07F00003"]);
  });
});
