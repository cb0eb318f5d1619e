import { beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectionManager } from "../../src/peers/ConnectionManager";
import { IceServerList } from "../../src/peers/iceServers";
import { captureLog } from "../protocol/logLines";
import { FakePeerConnection } from "./fakeWebRtc";

function manager() {
  const changed = vi.fn();
  const connMgr = new ConnectionManager(
    { iceServers: new IceServerList(), createPeerConnection: FakePeerConnection.create },
    changed,
  );
  return { connMgr, changed };
}

describe("ConnectionManager", () => {
  beforeEach(() => {
    FakePeerConnection.reset();
    captureLog();
  });

  it("returns a live link unchanged and replaces a dead one", () => {
    const { connMgr } = manager();
    const first = connMgr.getOrCreate("p", vi.fn(), {});
    expect(connMgr.getOrCreate("p", vi.fn(), {})).toBe(first);
    const pc = FakePeerConnection.last();
    pc.connectionState = "failed";
    const second = connMgr.getOrCreate("p", vi.fn(), {});
    expect(second).not.toBe(first);
    expect(pc.closed).toBe(true);
    expect(connMgr.get("p")).toBe(second);
  });

  it("sends only on open links and says whether it did", async () => {
    const { connMgr } = manager();
    const link = connMgr.getOrCreate("p", vi.fn(), {});
    expect(connMgr.sendTo("p", "x")).toBe(false);
    expect(connMgr.sendTo("nobody", "x")).toBe(false);
    await link.createOffer();
    const channel = FakePeerConnection.last().channels[0];
    channel?.open();
    expect(connMgr.sendTo("p", "x")).toBe(true);
    expect(channel?.sent).toEqual(["x"]);
    expect(connMgr.getConnectedPeerIds()).toEqual(new Set(["p"]));
  });

  it("closeAndRemove marks the peer, cancels its retry and closes silently", () => {
    const { connMgr } = manager();
    const onClose = vi.fn();
    connMgr.getOrCreate("p", vi.fn(), { onClose });
    connMgr.retryScheduler.scheduleRetry("p", vi.fn());
    connMgr.closeAndRemove("p");
    expect(connMgr.wasExplicitlyClosed("p")).toBe(true);
    expect(connMgr.isReconnecting("p")).toBe(false);
    expect(connMgr.get("p")).toBeUndefined();
    expect(onClose).not.toHaveBeenCalled();
    connMgr.clearExplicitClose("p");
    expect(connMgr.wasExplicitlyClosed("p")).toBe(false);
  });

  it("closeAll leaves no links, retries or explicit closes", () => {
    const { connMgr } = manager();
    connMgr.getOrCreate("a", vi.fn(), {});
    connMgr.getOrCreate("b", vi.fn(), {});
    connMgr.closeAndRemove("a");
    connMgr.retryScheduler.scheduleRetry("c", vi.fn());
    connMgr.closeAll();
    expect(connMgr.values()).toEqual([]);
    expect(connMgr.getReconnectingPeerIds().size).toBe(0);
    expect(connMgr.wasExplicitlyClosed("a")).toBe(false);
    expect(FakePeerConnection.created.every((pc) => pc.closed)).toBe(true);
  });
});
