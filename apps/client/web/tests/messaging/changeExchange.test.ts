import { beforeEach, describe, expect, it, vi } from "vitest";
import { ChangeExchange } from "../../src/messaging/changeExchange";
import type { MessagingHost } from "../../src/messaging/messagingHost";
import { NetworkState } from "../../src/peers/networkState";
import type { MessageStore } from "../../src/stores/messageStore";
import { IceServerList } from "../../src/peers/iceServers";

const ME = "a".repeat(64);
const OTHER = "b".repeat(64);

/** A change exchange over a fake host whose links and clock the test moves by hand. */
function harness(options: { siteId?: string | null; open?: boolean } = {}) {
  const sent: { to: string; message: Record<string, unknown> }[] = [];
  const listRequests: string[] = [];
  const link = { open: options.open ?? true };
  const host: MessagingHost = {
    iceServers: new IceServerList(),
    connMgr: {
      get: () => ({ isOpen: () => link.open }),
      sendTo: (to, text) => {
        if (!link.open) return false;
        sent.push({ to, message: JSON.parse(text) as Record<string, unknown> });
        return true;
      },
      getConnectedPeerIds: () => new Set(link.open ? [ME] : []),
    },
    identityRef: { current: { public_key: ME, fingerprint: "", display_name: "me" } },
    peerX25519Ref: { current: new Map() },
    contactRequestsSent: new Set(),
    state: new NetworkState(),
    crSyncMap: new Map(),
    localSiteId: options.siteId === undefined ? "51TE" : options.siteId,
    peers: () => [],
    isLinkProven: () => link.open,
    linkProofSettled: () => Promise.resolve(link.open),
    peerLink: () => undefined,
  };
  const exchange = new ChangeExchange({
    host,
    invoke: () => Promise.reject(new Error("no native core here")),
    messages: undefined as unknown as MessageStore,
    sendSyncRequest: (peerId) => {
      listRequests.push(peerId);
    },
  });
  return { exchange, sent, listRequests, link, host };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  return () => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  };
});

describe("startSync", () => {
  it.each([
    {
      name: "without a site ID: the message list at once",
      siteId: null,
      to: OTHER,
      list: 1,
      cr: 0,
    },
    {
      name: "with one, to another identity: a cr-sync-request",
      siteId: "51TE",
      to: OTHER,
      list: 0,
      cr: 1,
    },
    {
      name: "with one, to a proven own device: a cr-sync-request",
      siteId: "51TE",
      to: ME,
      list: 0,
      cr: 1,
    },
  ])("$name", async ({ siteId, to, list, cr }) => {
    const { exchange, sent, listRequests } = harness({ siteId });
    await exchange.startSync(to);
    expect(listRequests).toHaveLength(list);
    expect(sent.filter((frame) => frame.message.type === "cr-sync-request")).toHaveLength(cr);
  });

  it("names every kept own-device position and the lowest as sinceVersion", async () => {
    const { exchange, sent, host } = harness();
    host.crSyncMap.set("S1", { siteId: "S1", lastSeenVersion: 40 });
    host.crSyncMap.set("S2", { siteId: "S2", lastSeenVersion: 7 });
    await exchange.startSync(ME);
    expect(sent[0]?.message).toMatchObject({
      siteId: "51TE",
      sinceVersion: 7,
      versions: { S1: 40, S2: 7 },
    });
  });

  it("tries a link that is not open three times in all, 1000 ms and then 2000 ms apart", async () => {
    const { exchange, sent, link } = harness({ open: false });
    const tries = vi.spyOn(exchange, "startSync");
    await exchange.startSync(ME);
    await vi.advanceTimersByTimeAsync(999);
    expect(tries).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(tries).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(tries).toHaveBeenCalledTimes(3);
    link.open = true;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(tries).toHaveBeenCalledTimes(3);
    expect(sent).toEqual([]);
  });
});

describe("schedulePush", () => {
  it("sends one push 200 ms after the last of two changes 100 ms apart", async () => {
    const { exchange, sent } = harness();
    exchange.schedulePush();
    await vi.advanceTimersByTimeAsync(100);
    exchange.schedulePush();
    await vi.advanceTimersByTimeAsync(199);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([{ to: ME, message: { type: "cr-sync-push", v: 1 } }]);
  });

  it("pushes nothing while no own device is linked", async () => {
    const { exchange, sent } = harness({ open: false });
    exchange.schedulePush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toEqual([]);
  });
});
