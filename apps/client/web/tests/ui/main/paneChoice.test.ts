import { describe, expect, it } from "vitest";
import type { NetworkTopology } from "../../../src/relay/relayMessages";
import { networkCounts, nodeFacts } from "../../../src/ui/main/nodeFacts";
import { choosePane, type MainPane, type PaneInputs } from "../../../src/ui/main/paneChoice";
import { applySelection, initialSelection } from "../../../src/ui/main/selection";

const ALICE = "a".repeat(58) + "a1b2c3";
const GONE = "9".repeat(58) + "f00d42";
const STRANGER = "5".repeat(58) + "beef01";
const GROUP = "01J0000000000000000GROUP1";
const NODE = "wss://relay.example";

function inputs(patch: Partial<PaneInputs>): PaneInputs {
  return {
    selectedId: null,
    selectedNodeUrl: null,
    settingsOpen: false,
    peers: [{ peerId: ALICE, displayName: "Alice", fingerprint: "a1b2c3" }],
    isGroup: (id) => id === GROUP,
    knownName: (id) => (id === GONE ? "Gone Gary" : undefined),
    ...patch,
  };
}

describe("pane choice, first match wins", () => {
  const table: [string, Partial<PaneInputs>, MainPane][] = [
    ["nothing selected", {}, { kind: "network" }],
    [
      "settings over a selected peer",
      { settingsOpen: true, selectedId: ALICE },
      { kind: "settings" },
    ],
    [
      "a relay peer, named from the relay list, even with a node selected",
      { selectedId: ALICE, selectedNodeUrl: NODE },
      { kind: "direct", peerId: ALICE, peerName: "Alice" },
    ],
    [
      "a node over an ID that is not on the relay",
      { selectedId: GONE, selectedNodeUrl: NODE },
      { kind: "node", url: NODE },
    ],
    [
      "a peer that left the relay, named from the name directory",
      { selectedId: GONE },
      { kind: "direct", peerId: GONE, peerName: "Gone Gary" },
    ],
    [
      "an unknown ID that is no group, named by its last 6 characters",
      { selectedId: STRANGER },
      { kind: "direct", peerId: STRANGER, peerName: "beef01" },
    ],
    ["a known group that is no peer", { selectedId: GROUP }, { kind: "group", groupId: GROUP }],
  ];
  it.each(table)("%s", (_name, patch, expected) => {
    expect(choosePane(inputs(patch))).toEqual(expected);
  });
});

describe("selection operations", () => {
  it("opening settings over a conversation clears it; closing settings shows the network", () => {
    let state = applySelection(initialSelection(true), {
      type: "select-peer",
      id: ALICE,
      narrow: false,
    });
    expect(choosePane(inputs(state)).kind).toBe("direct");
    state = applySelection(state, { type: "toggle-settings", narrow: false });
    expect(state).toMatchObject({ selectedId: null, settingsOpen: true, sidebarOpen: true });
    state = applySelection(state, { type: "toggle-settings", narrow: false });
    expect(choosePane(inputs(state))).toEqual({ kind: "network" });
  });

  it("a peer and a node replace each other; a narrow window gives its width to the pane", () => {
    const onNode = applySelection(
      { ...initialSelection(true), selectedId: ALICE, settingsOpen: true },
      { type: "select-node", url: NODE, narrow: true },
    );
    expect(onNode).toEqual({
      selectedId: null,
      selectedNodeUrl: NODE,
      settingsOpen: false,
      sidebarOpen: false,
    });
    const deselected = applySelection(onNode, { type: "select-peer", id: null, narrow: true });
    expect(deselected.selectedNodeUrl).toBe(NODE);
    const closed = applySelection({ ...onNode, selectedId: ALICE }, { type: "close" });
    expect(closed).toMatchObject({ selectedId: null, selectedNodeUrl: null, settingsOpen: false });
  });
});

describe("node facts and network counts", () => {
  const topology: NetworkTopology = {
    servers: [
      { url: NODE, peerCount: 3, geo: { lat: 48.8566, lng: -0.1278 }, version: "1.2.0" },
      { url: "wss://b.example", peerCount: 0, geo: null },
    ],
    peers: [
      { peerId: ALICE, displayName: "Alice", fingerprint: "a1b2c3", serverUrl: NODE, geo: null },
    ],
  };

  it("shows the map's version, count and two-decimal location; a missing node has 0 peers", () => {
    expect(nodeFacts(NODE, topology)).toEqual({
      url: NODE,
      version: "1.2.0",
      peerCount: 3,
      location: "48.86, -0.13",
    });
    expect(nodeFacts("wss://b.example", topology).location).toBe("Location unknown");
    expect(nodeFacts("wss://missing.example", topology)).toEqual({
      url: "wss://missing.example",
      version: undefined,
      peerCount: 0,
      location: "Location unknown",
    });
  });

  it("uses singular words for one and plurals otherwise", () => {
    expect(networkCounts({ ...topology, servers: topology.servers.slice(0, 1) })).toBe(
      "1 node · 1 peer",
    );
    expect(networkCounts({ ...topology, peers: [] })).toBe("2 nodes · 0 peers");
  });
});
