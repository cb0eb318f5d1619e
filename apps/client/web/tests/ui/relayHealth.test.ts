import { describe, expect, it } from "vitest";
import { healthUrl, relayStatusText, statusFromHealth } from "../../src/ui/relayHealth";

describe("relay health probe", () => {
  it.each([
    ["ws://127.0.0.1:8787", "http://127.0.0.1:8787/health"],
    ["wss://relay.example.org", "https://relay.example.org/health"],
    ["wss://relay.example.org/", "https://relay.example.org/health"],
    ["WSS://relay.example.org:443", "https://relay.example.org:443/health"],
  ])("%s is probed at %s", (relayUrl, url) => {
    expect(healthUrl(relayUrl)).toBe(url);
  });

  it.each([
    [
      { nodes: 3, peers: 12 },
      { state: "online", nodes: 3, peers: 12 },
    ],
    [{ peers: 2 }, { state: "online", nodes: 1, peers: 2 }],
    [{}, { state: "online", nodes: 1, peers: 0 }],
    [
      { nodes: "3", peers: null },
      { state: "online", nodes: 1, peers: 0 },
    ],
    ["ok", { state: "online", nodes: 1, peers: 0 }],
  ])("answer %j gives %j", (answer, status) => {
    expect(statusFromHealth(answer)).toEqual(status);
  });

  it.each([
    [{ state: "connecting" } as const, "connecting..."],
    [{ state: "offline" } as const, "offline"],
    [{ state: "online", nodes: 1, peers: 1 } as const, "1 node, 1 peer online"],
    [{ state: "online", nodes: 2, peers: 0 } as const, "2 nodes, 0 peers online"],
    [{ state: "online", nodes: 0, peers: 5 } as const, "0 nodes, 5 peers online"],
  ])("%j reads %j", (status, text) => {
    expect(relayStatusText(status)).toBe(text);
  });
});
