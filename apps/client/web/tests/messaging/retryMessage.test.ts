import { describe, expect, it, vi } from "vitest";
import type { Invoke } from "../../src/native/bridgeMessages";
import { Messaging } from "../../src/messaging/messaging";
import type { MessagingHost } from "../../src/messaging/messagingHost";
import { NetworkState } from "../../src/peers/networkState";
import { createClientStores } from "../../src/stores/clientStores";
import { FakeStorage } from "../fakeStorage";
import { IceServerList } from "../../src/peers/iceServers";

const ME = "a".repeat(64);
const PEER = "b".repeat(64);

/**
 * Messaging over a database whose `db_add_messages` fails the given number of times (every other
 * command answers nothing) and a peer link that is open and records what it carries.
 */
async function messagingWithFailingDatabase(failures: number) {
  let left = failures;
  const storedIds: string[] = [];
  const invoke = (<T>(name: string, args?: Record<string, unknown>) => {
    if (name !== "db_add_messages") return Promise.resolve(null as T);
    if (left > 0) {
      left -= 1;
      return Promise.reject(new Error("database is locked"));
    }
    storedIds.push(...(args?.messages as { id: string }[]).map((message) => message.id));
    return Promise.resolve(null as T);
  }) as Invoke;
  const stores = createClientStores(invoke, {
    sleep: () => Promise.resolve(),
    scheduleIdle: () => undefined,
    setInterval: () => 0,
    clearInterval: () => undefined,
  });
  const messaging = new Messaging(stores, {
    invoke,
    storage: new FakeStorage(),
    web: undefined,
    hasFocus: () => true,
  });
  const carried: string[] = [];
  const host: MessagingHost = {
    iceServers: new IceServerList(),
    connMgr: {
      get: () => ({ isOpen: () => true }),
      sendTo: (_peerId, text) => {
        carried.push((JSON.parse(text) as { message: { id: string } }).message.id);
        return true;
      },
      getConnectedPeerIds: () => new Set([PEER]),
    },
    identityRef: { current: { public_key: ME, fingerprint: "", display_name: "me" } },
    peerX25519Ref: { current: new Map() },
    contactRequestsSent: new Set(),
    state: new NetworkState(),
    crSyncMap: new Map(),
    localSiteId: null,
    peers: () => [],
    peerLink: () => undefined,
    isLinkProven: () => true,
    linkProofSettled: () => Promise.resolve(true),
  };
  messaging.attach(host);
  await messaging.sendChatMessage(PEER, "hello");
  await stores.messages.settled();
  const [sent] = stores.messages.getConversation(ME, PEER);
  const id = sent?.id ?? "";
  const status = () => {
    const held = stores.messages.getMessage(id);
    return held && stores.messages.getMessageStatus(held, ME);
  };
  return { messaging, id, status, storedIds, carried };
}

describe("retrying a message that failed to persist", () => {
  it.each([
    { label: "stores the row before sending it again", failures: 3, stored: true },
    {
      label: "keeps it failed and unsent while the database still fails",
      failures: 6,
      stored: false,
    },
  ])("$label", async ({ failures, stored }) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { messaging, id, status, storedIds, carried } =
      await messagingWithFailingDatabase(failures);
    expect(status()).toBe("failed");
    expect(storedIds).toEqual([]);
    // A message that could not be stored was never sent.
    expect(carried).toEqual([]);

    await messaging.retryMessage(PEER, id);

    expect(storedIds).toEqual(stored ? [id] : []);
    expect(carried).toEqual(stored ? [id] : []);
    expect(status()).toBe(stored ? "sent" : "failed");
  });
});
