// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MessagingSession } from "../../../src/messaging/messagingSession";
import type { NetworkTopology } from "../../../src/relay/relayMessages";
import { Sidebar } from "../../../src/ui/sidebar/Sidebar";
import {
  BOB,
  CAROL,
  DAVE,
  ERIN,
  ME,
  Mounted,
  present,
  unstartedSession,
} from "./mainScreenFixture";

const NODE = "wss://relay.example";
const FRANK = "f".repeat(58) + "55ffff";
const STRANGER = "5".repeat(58) + "beef01";
const ASKER = "7".repeat(58) + "ask777";

const onMap = (peerId: string, displayName: string) => ({
  peerId,
  displayName,
  fingerprint: peerId.slice(-6),
  serverUrl: NODE,
  geo: null,
});

const topology: NetworkTopology = {
  servers: [{ url: NODE, peerCount: 4, geo: null, version: "1.2.0" }],
  peers: [onMap(ME, "me"), onMap(BOB, "Bob on map"), onMap(CAROL, "Carol"), onMap(ERIN, "Erin")],
};

function say(running: MessagingSession, from: string, name: string): void {
  const { messages } = running.stores;
  messages.addMessage(
    messages.createMessage({
      senderPeerId: from,
      senderName: name,
      recipientPeerId: ME,
      body: "hi",
    }),
  );
}

/** Bob online and a contact; Carol online, no record; Erin online, asked by us; Dave and a
 * stranger offline contacts with no stored name; Frank only talked with; someone asking. */
async function populated(): Promise<MessagingSession> {
  const running = unstartedSession({
    topology,
    connectedServerUrl: NODE,
    peers: [
      { peerId: BOB, displayName: "Bobby", fingerprint: BOB.slice(-6) },
      { peerId: CAROL, displayName: "Carol", fingerprint: CAROL.slice(-6) },
      { peerId: ERIN, displayName: "Erin", fingerprint: ERIN.slice(-6) },
    ],
  });
  const { contacts } = running.stores;
  await contacts.addContact(BOB, "Bob", "accepted", "incoming");
  await contacts.addContact(ERIN, "", "pending", "outgoing");
  await contacts.addContact(DAVE, "", "accepted", "outgoing");
  await contacts.addContact(STRANGER, "", "accepted", "outgoing");
  await contacts.addContact(ASKER, "", "pending", "incoming");
  say(running, BOB, "Bob");
  say(running, DAVE, "Dave");
  say(running, FRANK, "Frank");
  return running;
}

const rowTexts = (section: HTMLElement | null) =>
  [...(section?.querySelectorAll("li.sidebar-row") ?? [])].map((row) => row.textContent);

describe("sidebar", () => {
  let mounted: Mounted | undefined;
  afterEach(() => {
    mounted?.unmount();
  });

  it("lists an online contact under its node and contacts but not recent; names fall back", async () => {
    const running = await populated();
    const props = {
      selectedId: null,
      selectedNodeUrl: null,
      settingsOpen: false,
      onSelectPeer: vi.fn(),
      onSelectNode: vi.fn(),
      onToggleSettings: vi.fn(),
      onCollapse: vi.fn(),
    };
    mounted = new Mounted(running, <Sidebar {...props} />);

    expect(rowTexts(mounted.section("Nodes"))).toEqual([
      "relay.example (v1.2.0) (3p)",
      "me (you)",
      "Bobby",
      "Carol",
      "Erinrequested",
    ]);
    expect(rowTexts(mounted.section("Contacts"))).toEqual([
      "Bobby",
      "Dave (offline)",
      `Unknown (${STRANGER.slice(-6)}) (offline)`,
    ]);
    expect(rowTexts(mounted.section("Recent"))).toEqual(["Frank (offline)"]);
    expect(rowTexts(mounted.section("Contact requests"))).toEqual([
      `Unknown (${ASKER.slice(-6)})acceptdecline`,
    ]);
    expect(mounted.section("Welcome")).toBeNull();

    // A contact request to Carol turns her button into "requested".
    const carolRow = [...mounted.container.querySelectorAll("li")].find((row) =>
      row.textContent.startsWith("Carol"),
    );
    mounted.click(mounted.button("Send contact request", carolRow));
    expect(running.stores.contacts.getContact(CAROL)).toMatchObject({
      status: "pending",
      direction: "outgoing",
    });
    expect(rowTexts(mounted.section("Nodes"))).toContain("Carolrequested");

    // Accepting the request moves the asker to the contacts.
    mounted.click(mounted.button("accept"));
    expect(mounted.section("Contact requests")).toBeNull();
    expect(rowTexts(mounted.section("Contacts"))).toContain(
      `Unknown (${ASKER.slice(-6)}) (offline)`,
    );
  });

  it("shows unread counts in bold and clears them when the entry is selected", async () => {
    const running = await populated();
    const onSelectPeer = vi.fn();
    const onSelectNode = vi.fn();
    const view = new Mounted(
      running,
      <Sidebar
        selectedId={null}
        selectedNodeUrl={null}
        settingsOpen={false}
        onSelectPeer={onSelectPeer}
        onSelectNode={onSelectNode}
        onToggleSettings={vi.fn()}
        onCollapse={vi.fn()}
      />,
    );
    const { messages } = running.stores;
    mounted = view;
    view.change(() => {
      messages.unread.increment(BOB);
      messages.unread.increment(BOB);
      messages.flushChanges();
    });
    const bobRows = () =>
      [...view.container.querySelectorAll("li.sidebar-row")].filter((row) =>
        row.textContent.startsWith("Bobby"),
      );
    expect(bobRows().map((row) => row.textContent)).toEqual(["Bobby2", "Bobby2"]);
    expect(bobRows()[0]?.querySelector(".peer-name--unread")).not.toBeNull();

    view.click(present(bobRows()[0]?.querySelector("button")));
    expect(onSelectPeer).toHaveBeenCalledWith(BOB);
    expect(onSelectNode).toHaveBeenCalledWith(null);
    expect(messages.unread.get(BOB)).toBe(0);
    // The rows redraw at the next frame; this one is now.
    view.change(() => {
      messages.flushChanges();
    });
    expect(bobRows().map((row) => row.textContent)).toEqual(["Bobby", "Bobby"]);
  });
});
