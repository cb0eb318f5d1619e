import { describe, expect, it } from "vitest";
import {
  isPrivateServerUrl,
  isValidServerUrl,
  normalizeServerUrl,
} from "../../src/relay/serverUrl";

describe("relay address normalisation", () => {
  it.each<[string, string | null]>([
    ["wss://[2001:DB8::1]:8443/path?x=1", "wss://[2001:db8::1]:8443"],
    ["wss://Relay.Example.COM", "wss://relay.example.com"],
    ["wss://relay.example:443/ws", "wss://relay.example"],
    ["ws://relay.example:80", "ws://relay.example"],
    ["ws://relay.example:443", "ws://relay.example:443"],
    ["wss://relay.example:80", "wss://relay.example:80"],
    ["ws://user:secret@relay.example:9000/a#b", "ws://relay.example:9000"],
    ["WSS://relay.example", null],
    ["Ws://relay.example", null],
    ["http://relay.example", null],
    ["wss://", null],
    ["ws:relay.example", null],
    // 257 characters, then 256.
    [`wss://${"a".repeat(247)}.com`, null],
    [`wss://${"a".repeat(246)}.com`, `wss://${"a".repeat(246)}.com`],
  ])("%s → %s", (text, normalised) => {
    expect(normalizeServerUrl(text)).toBe(normalised);
    expect(isValidServerUrl(text)).toBe(normalised !== null);
  });

  it("takes nothing but text", () => {
    expect(isValidServerUrl(undefined)).toBe(false);
    expect(isValidServerUrl(["wss://a.example"])).toBe(false);
  });
});

describe("private relay addresses", () => {
  it.each<[string, boolean]>([
    ["ws://localhost:8787", true],
    ["ws://LOCALHOST", true],
    ["ws://127.0.0.1:8787", true],
    ["ws://[::1]:8787", true],
    ["ws://[0:0:0:0:0:0:0:1]", true],
    ["ws://192.168.1.5", true],
    ["ws://10.0.0.1", true],
    ["ws://172.16.0.1", true],
    ["ws://172.31.255.1", true],
    ["ws://172.15.0.1", false],
    ["ws://172.32.0.1", false],
    ["ws://127.0.0.2", false],
    ["wss://relay.example", false],
    ["not a url", false],
  ])("%s private: %s", (url, isPrivate) => {
    expect(isPrivateServerUrl(url)).toBe(isPrivate);
  });
});
