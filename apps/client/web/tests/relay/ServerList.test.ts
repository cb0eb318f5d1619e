import { beforeEach, describe, expect, it } from "vitest";
import {
  KNOWN_SERVERS_KEY,
  PREFERRED_SERVER_KEY,
  ServerList,
  type ServerListStorage,
} from "../../src/relay/ServerList";
import { FakeStorage } from "../fakeStorage";
import { captureLog } from "../protocol/logLines";

const DEFAULT = "wss://Primary.Example/ws";

const nodes = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => `wss://n${from + i}.example`);

describe("ServerList", () => {
  let storage: FakeStorage;
  let log: ReturnType<typeof captureLog>;
  beforeEach(() => {
    storage = new FakeStorage();
    log = captureLog();
  });

  it("puts the normalised default node first and reads only usable stored entries", () => {
    storage.setItem(
      KNOWN_SERVERS_KEY,
      JSON.stringify([
        "wss://b.example/x",
        7,
        "wss://primary.example",
        "ws://192.168.1.5",
        "https://c.example",
        "wss://B.example",
        "wss://d.example",
      ]),
    );
    const list = new ServerList(DEFAULT, storage);
    expect(list.getKnownServers()).toEqual([
      "wss://primary.example",
      "wss://b.example",
      "wss://d.example",
    ]);
  });

  it("reads unreadable storage as just the default node", () => {
    storage.setItem(KNOWN_SERVERS_KEY, "{broken");
    expect(new ServerList(DEFAULT, storage).getKnownServers()).toEqual(["wss://primary.example"]);
  });

  it("merges new public addresses in order, without the default node in storage", () => {
    const list = new ServerList(DEFAULT, storage);
    list.mergeKnownServers([
      "wss://a.example:443/path",
      "wss://primary.example",
      "ws://10.1.2.3",
      "http://x.example",
      `wss://${"a".repeat(253)}`,
      "wss://A.example",
      "wss://b.example",
    ]);
    expect(JSON.parse(storage.getItem(KNOWN_SERVERS_KEY) ?? "")).toEqual([
      "wss://a.example",
      "wss://b.example",
    ]);
    expect(log.texts("info")).toEqual(["[discovery] known servers: 3 total"]);
  });

  it("writes nothing and logs nothing when nothing new arrives", () => {
    const list = new ServerList(DEFAULT, storage);
    list.mergeKnownServers(["wss://primary.example", "ws://localhost:8787"]);
    expect(storage.items.has(KNOWN_SERVERS_KEY)).toBe(false);
    expect(log.texts()).toEqual([]);
  });

  it("counts the default node in the cap of 50", () => {
    storage.setItem(KNOWN_SERVERS_KEY, JSON.stringify(nodes(0, 49)));
    const full = new ServerList(DEFAULT, storage);
    full.mergeKnownServers(["wss://new.example"]);
    expect(full.getKnownServers()).toHaveLength(50);
    expect(full.getKnownServers()).not.toContain("wss://new.example");

    storage.setItem(KNOWN_SERVERS_KEY, JSON.stringify(nodes(0, 48)));
    const almost = new ServerList(DEFAULT, storage);
    almost.mergeKnownServers(["wss://new1.example", "wss://new2.example"]);
    expect(almost.getKnownServers().slice(-2)).toEqual(["wss://n47.example", "wss://new1.example"]);
    expect(log.texts("info")).toEqual(["[discovery] known servers: 50 total"]);
  });

  it("resets to the default node alone", () => {
    const list = new ServerList(DEFAULT, storage);
    list.mergeKnownServers(["wss://a.example"]);
    list.clearKnownServers();
    expect(list.getKnownServers()).toEqual(["wss://primary.example"]);
  });

  it("stores the preferred node normalised and refuses an invalid one", () => {
    const list = new ServerList(DEFAULT, storage);
    expect(list.getPreferredServer()).toBeNull();
    list.setPreferredServer("wss://A.example:443/x");
    expect(list.getPreferredServer()).toBe("wss://a.example");
    list.setPreferredServer("https://b.example");
    expect(list.getPreferredServer()).toBe("wss://a.example");
    expect(log.texts("warn")).toEqual(["[discovery] invalid preferred server url"]);
    list.clearPreferredServer();
    expect(storage.items.has(PREFERRED_SERVER_KEY)).toBe(false);
  });

  it("keeps working when the storage refuses access", () => {
    const refusing: ServerListStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
      removeItem: () => {
        throw new Error("denied");
      },
    };
    const list = new ServerList(DEFAULT, refusing);
    list.mergeKnownServers(["wss://a.example"]);
    list.setPreferredServer("wss://a.example");
    list.clearKnownServers();
    expect(list.getKnownServers()).toEqual(["wss://primary.example"]);
    expect(list.getPreferredServer()).toBeNull();
  });
});
