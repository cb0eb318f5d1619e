import { describe, expect, it, vi } from "vitest";
import { createRuntimeConfigLoader, parseRuntimeConfig } from "../../src/native/runtimeConfig";

const desktop = {
  version: "0.4.8",
  relayUrl: "ws://127.0.0.1:8787",
  stunServer: "stun:stun.l.google.com:19302",
  ipLocationUrl: "https://ipapi.co/json/",
};

describe("runtime configuration", () => {
  it.each<[string, unknown, boolean]>([
    ["the desktop document", desktop, true],
    ["the serve-mode document", { ...desktop, bridgeUrl: "ws://127.0.0.1:1/bridge" }, true],
    ["a document without relayUrl", { ...desktop, relayUrl: undefined }, false],
    ["a numeric bridgeUrl", { ...desktop, bridgeUrl: 5 }, false],
    ["an array", [desktop], false],
    ["null", null, false],
  ])("accepts %s: %s", (_, doc, accepted) => {
    expect(parseRuntimeConfig(doc) !== undefined).toBe(accepted);
  });

  it("is fetched once when it loads, and again after a failure", async () => {
    const answers = [
      { ok: false, json: () => Promise.resolve({}) },
      { ok: true, json: () => Promise.resolve(desktop) },
    ];
    const fetchDocument = vi.fn(() => {
      const answer = answers.length > 1 ? answers.shift() : answers[0];
      if (!answer) throw new Error("no answer");
      return Promise.resolve(answer);
    });
    const load = createRuntimeConfigLoader(fetchDocument, () => "/runtime-config.json");
    await expect(load()).rejects.toThrow();
    await expect(load()).resolves.toEqual(desktop);
    await expect(load()).resolves.toEqual(desktop);
    expect(fetchDocument).toHaveBeenCalledTimes(2);
  });
});
