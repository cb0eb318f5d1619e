// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadAppVersion } from "../../../src/native/appVersion";
import { ServerList } from "../../../src/relay/ServerList";
import type { NetworkTopology } from "../../../src/relay/relayMessages";
import { updateChecker } from "../../../src/messaging/updateChecker";
import { MainLayout } from "../../../src/ui/main/MainLayout";
import { BOB, ME, Mounted, present, unstartedSession } from "./mainScreenFixture";

const NODE = "wss://relay.example";
const ELSEWHERE = "wss://elsewhere.example";

const topology: NetworkTopology = {
  servers: [{ url: NODE, peerCount: 2, geo: { lat: 52.52, lng: 13.4061 }, version: "1.2.0" }],
  peers: [
    { peerId: ME, displayName: "me", fingerprint: ME.slice(-6), serverUrl: NODE, geo: null },
    { peerId: BOB, displayName: "Bob", fingerprint: BOB.slice(-6), serverUrl: NODE, geo: null },
  ],
};

function setWindowWidth(width: number): void {
  Object.defineProperty(window, "innerWidth", { value: width, configurable: true });
  window.matchMedia = () =>
    ({ addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList;
}

function mountMainScreen() {
  const running = unstartedSession({
    topology,
    connectedServerUrl: NODE,
    peers: [{ peerId: BOB, displayName: "Bob", fingerprint: BOB.slice(-6) }],
  });
  // The known-server list names a node the network map does not have.
  localStorage.setItem("hushlane:known-servers", JSON.stringify([ELSEWHERE]));
  running.session.serverList = new ServerList(NODE);
  const switchNode = vi.spyOn(running.session, "switchNode").mockImplementation(() => undefined);
  const mounted = new Mounted(running, <MainLayout />);
  const column = () => mounted.container.querySelector(".main-screen__sidebar");
  const pane = () => present(mounted.container.querySelector("main"));
  const row = (text: string) =>
    present(
      [...mounted.container.querySelectorAll<HTMLButtonElement>(".sidebar-row__main")].find(
        (button) => button.textContent.startsWith(text),
      ),
    );
  return { running, mounted, column, pane, row, switchNode };
}

describe("main screen", () => {
  let mounted: Mounted | undefined;
  let checking: { start: ReturnType<typeof vi.spyOn>; stop: ReturnType<typeof vi.spyOn> };
  beforeAll(async () => {
    // The version shown is the one the core serving the page reports.
    await loadAppVersion(() =>
      Promise.resolve({ version: "0.5.1", relayUrl: NODE, stunServer: "", ipLocationUrl: "" }),
    );
  });
  beforeEach(() => {
    localStorage.clear();
    // The page's update checker would ask a native bridge these tests do not have.
    checking = {
      start: vi.spyOn(updateChecker, "start").mockImplementation(() => undefined),
      stop: vi.spyOn(updateChecker, "stop").mockImplementation(() => undefined),
    };
  });
  afterEach(() => {
    mounted?.unmount();
  });

  it.each([
    [600, false],
    [1000, true],
  ])("selecting a peer on a %i px wide window leaves the sidebar open: %s", (width, open) => {
    setWindowWidth(width);
    const screen = mountMainScreen();
    mounted = screen.mounted;
    expect(screen.column()?.classList.contains("main-screen__sidebar--open")).toBe(true);
    screen.mounted.click(screen.row("Bob"));
    expect(screen.pane().querySelector('[aria-label="View peer info for Bob"]')).not.toBeNull();
    expect(screen.column()?.classList.contains("main-screen__sidebar--open")).toBe(open);
    // The sidebar's stored preference is left alone.
    expect(localStorage.getItem("hushlane:sidebar")).toBeNull();
  });

  it("shows a node's page, moves to another node, and opens and closes the settings", () => {
    setWindowWidth(1000);
    const screen = mountMainScreen();
    mounted = screen.mounted;
    const paneText = () => screen.pane().textContent;
    expect(paneText()).toBe(
      "hushlane v0.5.1" + "1 node · 2 peers" + "Select a peer or group to start chatting.",
    );

    screen.mounted.click(screen.row("relay.example"));
    expect(paneText()).toBe(
      "Node Info" + "Node" + NODE + "v1.2.0" + "2 peers" + "52.52, 13.41" + "Connected",
    );

    screen.mounted.click(screen.row("elsewhere.example"));
    expect(paneText()).toBe(
      "Node Info" + "Node" + ELSEWHERE + "0 peers" + "Location unknown" + "Connect",
    );
    screen.mounted.click(screen.mounted.button("Connect", screen.pane()));
    expect(screen.switchNode).toHaveBeenCalledWith(ELSEWHERE);

    screen.mounted.click(screen.mounted.button("Settings"));
    expect(screen.pane().querySelector('[aria-label="Peer ID"]')?.textContent).toBe(ME);
    screen.mounted.click(screen.mounted.button("Settings"));
    expect(paneText()).toContain("1 node · 2 peers");
  });

  it("runs the update checker while mounted", () => {
    setWindowWidth(1000);
    const screen = mountMainScreen();
    expect(checking.start).toHaveBeenCalledTimes(1);
    expect(checking.stop).not.toHaveBeenCalled();
    screen.mounted.unmount();
    expect(checking.stop).toHaveBeenCalledTimes(1);
  });

  it("collapsing the sidebar stores the preference and offers to open it again", () => {
    setWindowWidth(1000);
    const screen = mountMainScreen();
    mounted = screen.mounted;
    screen.mounted.click(screen.mounted.button("Collapse sidebar"));
    expect(screen.column()?.classList.contains("main-screen__sidebar--closed")).toBe(true);
    expect(localStorage.getItem("hushlane:sidebar")).toBe("false");
    expect(screen.pane().textContent).toContain("Open the sidebar to select a peer or group.");
    screen.mounted.click(screen.mounted.button("Open sidebar", screen.pane()));
    expect(screen.column()?.classList.contains("main-screen__sidebar--open")).toBe(true);
    expect(localStorage.getItem("hushlane:sidebar")).toBe("true");
  });
});
