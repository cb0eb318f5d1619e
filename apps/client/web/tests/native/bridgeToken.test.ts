import { describe, expect, it, vi } from "vitest";
import { adoptBridgeToken, bridgeToken, type AddressBar } from "../../src/native/bridgeToken";
import { FakeStorage } from "../fakeStorage";

const TOKEN = "0123456789abcdef".repeat(4);

function address(hash: string): AddressBar & { replaced: () => string | undefined } {
  const replaceState = vi.fn();
  return {
    location: { hash, pathname: "/", search: "?x=1" },
    history: { replaceState, state: { idx: 0 } },
    replaced: () => replaceState.mock.calls[0]?.[2] as string | undefined,
  };
}

describe("bridge token", () => {
  it("moves the fragment's token into session storage and clears the fragment", () => {
    const storage = new FakeStorage();
    const bar = address(`#token=${TOKEN.toUpperCase()}`);
    adoptBridgeToken(bar, storage);
    expect(storage.items.get("hushlane:bridge-token")).toBe(TOKEN);
    expect(bar.replaced()).toBe("/?x=1");
    expect(bridgeToken(storage)).toBe(TOKEN);
  });

  it("keeps the stored token across a reload without a fragment", () => {
    const storage = new FakeStorage({ "hushlane:bridge-token": TOKEN });
    const bar = address("");
    adoptBridgeToken(bar, storage);
    expect(bar.replaced()).toBeUndefined();
    expect(bridgeToken(storage)).toBe(TOKEN);
  });

  it("drops a malformed token but still clears it from the address bar", () => {
    const storage = new FakeStorage();
    const bar = address("#token=abc123");
    adoptBridgeToken(bar, storage);
    expect(storage.items.size).toBe(0);
    expect(bar.replaced()).toBe("/?x=1");
    expect(bridgeToken(new FakeStorage({ "hushlane:bridge-token": "abc123" }))).toBeNull();
  });
});
