import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import type { ChatMessage, ChatMessageRow } from "../../src/stores/chatMessageRecord";
import { metrics } from "../../src/base/metrics";
import { MessageTooLongError } from "../../src/messaging/peerEncryption";
import { wire } from "../../src/protocol/wire";
import { startNativeCore } from "../nativeCore";
import { startAliceAndBob, type TestClient, type TestNetwork } from "./messagingPair";

let network: TestNetwork;
let alice: TestClient;
let bob: TestClient;
let warnings: MockInstance;

beforeEach(async () => {
  ({ network, alice, bob, warnings } = await startAliceAndBob());
}, 30_000);

afterEach(async () => {
  await network.dispose();
});

function conversation(client: TestClient, other: TestClient) {
  return client.stores.messages.getConversation(client.peerId, other.peerId);
}

function statusOf(client: TestClient, id: string) {
  const held = client.stores.messages.getMessage(id);
  return held && client.stores.messages.getMessageStatus(held, client.peerId);
}

async function openBody(client: TestClient, other: TestClient, ciphertextHex: string) {
  return client.core.invoke<string>("decrypt_from_peer", {
    remoteX25519PublicHex: other.host.peerX25519Ref.current.get(other.peerId),
    remotePeerId: other.peerId,
    ciphertextHex,
  });
}

describe("sending", () => {
  it("queues while the link is closed, flushes on open, then shows delivered and read", async () => {
    await alice.messaging.sendChatMessage(bob.peerId, "are you there?");
    const [queued] = conversation(alice, bob);
    expect(queued && statusOf(alice, queued.id)).toBe("queued");
    expect(queued?.encrypted).toBe(false);
    expect(warnings).toHaveBeenCalledWith(
      "[webrtc]",
      `cannot send message to ${bob.peerId.slice(0, 8)}... — no open connection`,
    );

    await network.connect(alice, bob);
    const id = queued?.id ?? "";
    // Queued before the key was known: it goes out exactly as stored, in plaintext.
    expect(bob.stores.messages.getMessage(id)?.body).toBe("are you there?");
    expect(statusOf(alice, id)).toBe("delivered");
    expect(bob.stores.messages.unread.get(alice.peerId)).toBe(1);

    bob.messaging.sendReadReceipts(alice.peerId);
    await network.settle();
    expect(statusOf(alice, id)).toBe("read");
    const rows = await alice.core.invoke<ChatMessageRow[]>("db_get_all_messages");
    expect(rows.find((row) => row.id === id)?.deliveryStatus).toBe(3);
  });

  it("seals the body once keys are exchanged; both databases hold the ciphertext", async () => {
    await network.connect(alice, bob);
    await alice.messaging.sendChatMessage(bob.peerId, "secret plans");
    await network.settle();
    const [sent] = conversation(alice, bob);
    expect(sent?.encrypted).toBe(true);
    for (const [client, other] of [
      [alice, bob],
      [bob, alice],
    ] as const) {
      const rows = await client.core.invoke<ChatMessageRow[]>("db_get_all_messages");
      const row = rows.find((entry) => entry.id === sent?.id);
      expect(row?.encrypted).toBe(true);
      expect(row?.body).not.toContain("secret");
      expect(await openBody(client, other, row?.body ?? "")).toBe("secret plans");
    }
    // The receiver's notification shows the opened text; the shell's plug-in was asked first.
    expect(bob.shown).toEqual([{ title: "alice", body: "secret plans" }]);
    expect(bob.pluginCalls).toContain("plugin:notification|notify");
    expect(bob.played).toEqual([0.5]);
  });

  it("makes a sealed message searchable on both sides without a view opening it", async () => {
    await network.connect(alice, bob);
    await alice.messaging.sendChatMessage(bob.peerId, "meet at the lighthouse");
    await network.settle();
    const [sent] = conversation(alice, bob);
    expect(sent?.encrypted).toBe(true);
    for (const client of [alice, bob]) {
      const hits = await client.stores.messages.searchMessages("lighthouse", 10);
      expect(hits.map((hit) => hit.messageId)).toEqual([sent?.id]);
    }
  });

  it("refuses 5001 characters and takes 5000", async () => {
    await network.connect(alice, bob);
    const refused = alice.messaging.sendChatMessage(bob.peerId, "x".repeat(5001));
    await expect(refused).rejects.toThrow(MessageTooLongError);
    await expect(refused).rejects.toThrow("Message body is too long (5001 characters, max 5000)");
    await alice.messaging.sendChatMessage(bob.peerId, "y".repeat(5000));
    await network.settle();
    expect(conversation(bob, alice)).toHaveLength(1);
  });

  it("answers a duplicate chat with nothing but still learns the sender's name", async () => {
    await network.connect(alice, bob);
    await alice.messaging.sendChatMessage(bob.peerId, "once");
    await network.settle();
    const [message] = conversation(alice, bob);
    const deliveredBefore = alice.received("message-delivered").length;
    const renamed = { ...(message as ChatMessage), senderName: "alice b." };
    alice.host.connMgr.sendTo(bob.peerId, wire({ type: "chat", message: renamed }));
    await network.settle();
    expect(alice.received("message-delivered")).toHaveLength(deliveredBefore);
    expect(bob.shown).toHaveLength(1);
    expect(bob.stores.messages.getDisplayName(alice.peerId)).toBe("alice b.");
    expect(metrics.get("messages.duplicate")).toBe(1);
  });

  it("confirms a burst of arrivals in gathered receipts the sender's rate limit lets through", async () => {
    await network.connect(alice, bob);
    for (let i = 0; i < 200; i += 1) {
      await alice.messaging.sendChatMessage(bob.peerId, `burst ${String(i)}`);
    }
    await network.settle();
    const ids = conversation(alice, bob).map((message) => message.id);
    expect(ids).toHaveLength(200);
    expect(ids.filter((id) => statusOf(alice, id) !== "delivered")).toEqual([]);
    expect(metrics.get("webrtc.rate_limited")).toBe(0);
    const receipts = alice.received("message-delivered");
    expect(receipts.flatMap((frame) => frame.message.messageIds as string[]).sort()).toEqual(
      [...ids].sort(),
    );
  });

  it("acknowledges more than 1000 messages in receipts of at most 1000 ids", async () => {
    await network.connect(alice, bob);
    const { messages } = bob.stores;
    for (let i = 0; i < 2300; i += 1) {
      messages.addMessage(
        messages.createMessage({
          senderPeerId: alice.peerId,
          senderName: "alice",
          recipientPeerId: bob.peerId,
          body: `m${String(i)}`,
          encrypted: true,
        }),
      );
    }
    bob.messaging.sendReadReceipts(alice.peerId);
    await network.settle();
    const receipts = alice.received("message-read").map((frame) => frame.message.messageIds);
    expect(receipts.map((ids) => (ids as string[]).length)).toEqual([1000, 1000, 300]);
    const all = messages.getReadReceiptIds(alice.peerId, bob.peerId);
    // Alice never held these ids: each receipt is checked against her database first.
    await vi.waitFor(() => {
      expect(alice.stores.messages.delivery.read.has(all[2299] ?? "")).toBe(true);
    });
  });

  it("sends only the ids not acknowledged yet, and everything again on a new link", async () => {
    await network.connect(alice, bob);
    const { messages } = bob.stores;
    const arrive = (count: number) => {
      for (let i = 0; i < count; i += 1) {
        messages.addMessage(
          messages.createMessage({
            senderPeerId: alice.peerId,
            senderName: "alice",
            recipientPeerId: bob.peerId,
            body: `m${String(i)}`,
          }),
        );
      }
    };
    const readReceipts = () =>
      alice.received("message-read").map((frame) => (frame.message.messageIds as string[]).length);
    arrive(1500);
    bob.messaging.sendReadReceipts(alice.peerId);
    arrive(3);
    bob.messaging.sendReadReceipts(alice.peerId);
    // Nothing new: nothing is sent.
    bob.messaging.sendReadReceipts(alice.peerId);
    await network.settle();
    expect(readReceipts()).toEqual([1000, 500, 3]);

    await network.disconnect(alice, bob);
    await network.connect(alice, bob);
    bob.messaging.sendReadReceipts(alice.peerId);
    await network.settle();
    expect(readReceipts()).toEqual([1000, 500, 3, 1000, 503]);
  }, 30_000);

  it("lets a receipt move only messages that were sent to the receipting peer", async () => {
    await network.connect(alice, bob);
    const carol = "cc".repeat(32);
    await alice.messaging.sendChatMessage(carol, "for carol");
    const [toCarol] = alice.stores.messages.getConversation(alice.peerId, carol);
    bob.host.connMgr.sendTo(
      alice.peerId,
      wire({ type: "message-read", messageIds: [toCarol?.id ?? ""] }),
    );
    await network.settle();
    expect(statusOf(alice, toCarol?.id ?? "")).toBe("queued");
  });
});

describe("edits, deletes, reactions, typing", () => {
  it("reaches the other side; only the author may edit or delete", async () => {
    await network.connect(alice, bob);
    await alice.messaging.sendChatMessage(bob.peerId, "first");
    await bob.messaging.sendChatMessage(alice.peerId, "reply");
    await network.settle();
    const [first, reply] = conversation(alice, bob);
    const firstId = first?.id ?? "";
    const replyId = reply?.id ?? "";

    await alice.messaging.sendEditMessage(bob.peerId, firstId, "first, edited");
    await network.settle();
    const edited = bob.stores.messages.getMessage(firstId);
    expect(edited?.edited).toBe(true);
    expect(await openBody(bob, alice, edited?.body ?? "")).toBe("first, edited");

    // Bob is not the author of Alice's message.
    bob.host.connMgr.sendTo(
      alice.peerId,
      wire({ type: "message-edit", messageId: firstId, newBody: "forged", encrypted: false }),
    );
    bob.host.connMgr.sendTo(alice.peerId, wire({ type: "message-deleted", messageIds: [firstId] }));
    await network.settle();
    expect(alice.stores.messages.getMessage(firstId)?.body).not.toBe("forged");
    expect(alice.stores.messages.getMessage(firstId)).toBeDefined();
    expect(warnings).toHaveBeenCalledWith(
      "[webrtc]",
      `rejected message-edit from ${bob.peerId.slice(0, 8)}... — not the original sender`,
    );

    alice.messaging.sendReaction(bob.peerId, replyId, "👍");
    await network.settle();
    expect(bob.stores.reactions.getReactions(replyId)).toEqual(new Map([["👍", [alice.peerId]]]));
    alice.messaging.sendReaction(bob.peerId, replyId, "👍");
    await network.settle();
    expect(bob.stores.reactions.getReactions(replyId)).toBeUndefined();
    expect(alice.stores.reactions.getReactions(replyId)).toBeUndefined();
    expect(bob.received("message-reaction").map((frame) => frame.message.action)).toEqual([
      "add",
      "remove",
    ]);

    bob.messaging.sendDeleteMessage(alice.peerId, replyId);
    await network.settle();
    expect(alice.stores.messages.getMessage(replyId)).toBeUndefined();
    expect(alice.stores.messages.isDeleted(replyId)).toBe(true);

    alice.messaging.sendTypingIndicator(bob.peerId, true);
    await network.settle();
    expect(bob.host.state.snapshot().typingPeerIds.has(alice.peerId)).toBe(true);
    alice.messaging.sendTypingIndicator(bob.peerId, false);
    await network.settle();
    expect(bob.host.state.snapshot().typingPeerIds.size).toBe(0);
  });

  it("drops reactions, edits and deletes made while the link is closed", async () => {
    await network.connect(alice, bob);
    await alice.messaging.sendChatMessage(bob.peerId, "hello");
    await network.settle();
    const [hello] = conversation(alice, bob);
    await network.disconnect(alice, bob);
    alice.messaging.sendReaction(bob.peerId, hello?.id ?? "", "🎉");
    await alice.messaging.sendEditMessage(bob.peerId, hello?.id ?? "", "changed");
    await network.connect(alice, bob);
    expect(bob.stores.reactions.getReactions(hello?.id ?? "")).toBeUndefined();
    expect(bob.stores.messages.getMessage(hello?.id ?? "")?.edited).toBeUndefined();
    expect(alice.stores.reactions.getReactions(hello?.id ?? "")?.get("🎉")).toEqual([alice.peerId]);
  });
});

describe("retry, presence, disappearing timer", () => {
  it("retries a failed message as stored, clearing its mark", async () => {
    await network.connect(alice, bob);
    await network.disconnect(alice, bob);
    await alice.messaging.sendChatMessage(bob.peerId, "try again");
    const [message] = conversation(alice, bob);
    const id = message?.id ?? "";
    alice.stores.messages.markFailed(id);
    await network.connect(alice, bob);
    // A failed message is not flushed on open.
    expect(bob.stores.messages.getMessage(id)).toBeUndefined();
    await alice.messaging.retryMessage(bob.peerId, id);
    await network.settle();
    expect(bob.stores.messages.getMessage(id)?.body).toBe(message?.body);
    expect(statusOf(alice, id)).toBe("delivered");
  });

  it("announces presence on open, forgets it on close, records a peer's timer", async () => {
    await network.connect(alice, bob);
    expect(alice.messaging.presence.statusOf(bob.peerId)).toBe("online");
    bob.host.connMgr.sendTo(alice.peerId, wire({ type: "presence", status: "away" }));
    bob.host.connMgr.sendTo(
      alice.peerId,
      wire({ type: "set-disappearing-timer", duration: 60000 }),
    );
    await network.settle();
    expect(alice.messaging.presence.statusOf(bob.peerId)).toBe("away");
    expect(alice.stores.messages.disappearingTimers.get(bob.peerId)).toBe(60000);
    await network.disconnect(alice, bob);
    expect(alice.messaging.presence.statusOf(bob.peerId)).toBeUndefined();
  });
});

describe("crash safety", () => {
  it("never shows sent, nor sends, a message whose row the killed core did not commit", async () => {
    await network.connect(alice, bob);
    // A sealed message is held only once its row is committed: the core dies in the turn of
    // the send, before its one call (seal and store) reaches it.
    const sending = alice.messaging.sendChatMessage(bob.peerId, "lost in the crash");
    alice.core.kill();
    await sending;
    const shownSent = conversation(alice, bob).filter((m) => statusOf(alice, m.id) !== "failed");
    expect(shownSent).toEqual([]);
    expect(bob.received("chat")).toEqual([]);

    const restarted = await startNativeCore(alice.core.dataDir);
    try {
      expect(await restarted.invoke<ChatMessageRow[]>("db_get_all_messages")).toEqual([]);
    } finally {
      await restarted.stop();
    }
  }, 30_000);
});
