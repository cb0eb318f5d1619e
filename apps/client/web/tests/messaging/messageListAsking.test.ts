import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ASKING_QUIET_MS, MessageListSync } from "../../src/messaging/messageListSync";
import type { MessagingHost } from "../../src/messaging/messagingHost";
import type { GroupStore } from "../../src/stores/groupStore";
import type { MessageStore } from "../../src/stores/messageStore";

const ME = "aa".repeat(32);
const PEER = "bb".repeat(32);
const OTHER = "cc".repeat(32);

/** A message-list exchange over fake links that record what goes out, per peer. */
function asker() {
  const sent: { peerId: string; type: string }[] = [];
  const open = new Set([PEER, OTHER]);
  const host = {
    identityRef: { current: { public_key: ME, display_name: "me" } },
    connMgr: {
      get: (peerId: string) => ({ isOpen: () => open.has(peerId) }),
      sendTo: (peerId: string, text: string) => {
        sent.push({ peerId, type: (JSON.parse(text) as { type: string }).type });
        return true;
      },
    },
  } as unknown as MessagingHost;
  const messages = {
    getKnownIds: () => ["01A"],
    isSharedLoaded: () => true,
    addMessage: () => true,
    markDelivered: () => undefined,
  } as unknown as MessageStore;
  const groups = { listGroups: () => [], getGroup: () => undefined } as unknown as GroupStore;
  const sync = new MessageListSync({ host, messages, groups });
  const requests = (peerId = PEER) =>
    sent.filter((frame) => frame.peerId === peerId && frame.type === "sync-request").length;
  return { sync, requests, open };
}

describe("message-list exchange, asking side", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("runs one exchange per peer at a time; requests meanwhile make exactly one more round", async () => {
    const { sync, requests } = asker();
    sync.sendSyncRequest(PEER);
    sync.sendSyncRequest(PEER);
    sync.sendSyncRequest(PEER);
    // Another peer's exchange is not held up.
    sync.sendSyncRequest(OTHER);
    expect([requests(), requests(OTHER)]).toEqual([1, 1]);
    // An answer page keeps the round running.
    await vi.advanceTimersByTimeAsync(ASKING_QUIET_MS - 1);
    sync.receiveResponse(PEER, []);
    await vi.advanceTimersByTimeAsync(ASKING_QUIET_MS - 1);
    expect(requests()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests()).toBe(2);
    // The extra round asked for nothing more: after it, all is quiet.
    await vi.advanceTimersByTimeAsync(ASKING_QUIET_MS * 3);
    expect([requests(), requests(OTHER)]).toEqual([2, 1]);
    sync.sendSyncRequest(PEER);
    expect(requests()).toBe(3);
  });

  it("starts no round on a link that is not open, and stop forgets the rounds asked for", async () => {
    const { sync, requests, open } = asker();
    open.delete(PEER);
    sync.sendSyncRequest(PEER);
    open.add(PEER);
    sync.sendSyncRequest(PEER);
    sync.sendSyncRequest(PEER);
    expect(requests()).toBe(1);
    sync.stop();
    await vi.advanceTimersByTimeAsync(ASKING_QUIET_MS * 2);
    expect(requests()).toBe(1);
    sync.sendSyncRequest(PEER);
    expect(requests()).toBe(2);
  });
});
