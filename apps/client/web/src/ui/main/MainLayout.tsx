import { useCallback, useEffect, useReducer, useRef } from "react";
import { tabbableIn } from "../common/focusScope";
import { useNarrowScreen } from "../common/narrowScreen";
import { readSidebarOpen, writeSidebarOpen } from "../../stores/sidebarPreference";
import { useAppSession, useNetwork, useStoreVersions } from "../app/appSession";
import { DirectView } from "../conversation/DirectView";
import { Sidebar } from "../sidebar/Sidebar";
import { GroupView } from "../group/GroupView";
import { NetworkCard } from "./NetworkCard";
import { NodeView } from "./NodeView";
import { choosePane, type MainPane } from "./paneChoice";
import { applySelection, initialSelection } from "./selection";
import { SettingsScreen } from "../settings/SettingsScreen";
import { UpdateNotice } from "../settings/UpdateNotice";
import { updateChecker } from "../../messaging/updateChecker";
import type { GroupRecord } from "../../stores/groupStore";
import "./mainScreen.css";
import { CallOverlay } from "../calls/CallOverlay";

/**
 * The sidebar and one main pane, inside a running session. Holds the selection (not remembered
 * across restarts) and the sidebar's open state (remembered as the sidebar preference). When
 * the screen appears the focus goes to the sidebar's first control; when the window turns narrow
 * while something is selected, the sidebar closes so the pane keeps the width (as choosing it on
 * a narrow window does); with nothing selected the network card stacks under the sidebar. While
 * mounted it runs the background update check, whose notice floats over the screen.
 */
export function MainLayout() {
  const { stores } = useAppSession();
  const network = useNetwork();
  useStoreVersions(stores.groups.changes, stores.messages.changes);
  const narrow = useNarrowScreen();
  const [state, dispatch] = useReducer(applySelection, undefined, () =>
    initialSelection(readSidebarOpen()),
  );

  useEffect(() => {
    updateChecker.start();
    return () => {
      updateChecker.stop();
    };
  }, []);

  const sidebar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    if (sidebar.current) tabbableIn(sidebar.current)[0]?.focus();
  }, []);

  const somethingSelected =
    state.selectedId !== null || state.selectedNodeUrl !== null || state.settingsOpen;
  const closeSidebarForPane = narrow && state.sidebarOpen && somethingSelected;
  useEffect(() => {
    if (closeSidebarForPane) dispatch({ type: "toggle-sidebar" });
    // Only a change of the width closes it; opening the sidebar on a narrow window stays allowed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [narrow]);

  const toggleSidebar = useCallback(() => {
    writeSidebarOpen(!state.sidebarOpen);
    dispatch({ type: "toggle-sidebar" });
  }, [state.sidebarOpen]);
  const selectPeer = useCallback(
    (id: string | null) => {
      dispatch({ type: "select-peer", id, narrow });
    },
    [narrow],
  );
  const selectNode = useCallback(
    (url: string | null) => {
      dispatch({ type: "select-node", url, narrow });
    },
    [narrow],
  );
  const toggleSettings = useCallback(() => {
    dispatch({ type: "toggle-settings", narrow });
  }, [narrow]);
  const close = useCallback(() => {
    dispatch({ type: "close" });
  }, []);

  const pane = choosePane({
    ...state,
    peers: network.peers,
    isGroup: (id) => stores.groups.isGroup(id),
    knownName: (id) => stores.messages.getDisplayName(id),
  });
  const sidebarClass = [
    "main-screen__sidebar",
    state.sidebarOpen ? "main-screen__sidebar--open" : "main-screen__sidebar--closed",
    narrow ? "main-screen__sidebar--narrow" : "",
  ].join(" ");

  return (
    <div
      className={
        narrow && state.sidebarOpen && pane.kind === "network"
          ? "main-screen main-screen--stacked"
          : "main-screen"
      }
    >
      <header className="visually-hidden">
        <h1>hushlane</h1>
      </header>
      <div ref={sidebar} className={sidebarClass}>
        <Sidebar
          selectedId={state.selectedId}
          onSelectPeer={selectPeer}
          selectedNodeUrl={state.selectedNodeUrl}
          onSelectNode={selectNode}
          settingsOpen={state.settingsOpen}
          onToggleSettings={toggleSettings}
          onCollapse={toggleSidebar}
        />
      </div>
      <main className="main-screen__pane">
        {renderPane(pane, state.sidebarOpen, toggleSidebar, close, (id) =>
          stores.groups.getGroup(id),
        )}
      </main>
      <UpdateNotice />
      <CallOverlay />
    </div>
  );
}

function renderPane(
  pane: MainPane,
  sidebarOpen: boolean,
  onOpenSidebar: () => void,
  onClose: () => void,
  groupOf: (groupId: string) => GroupRecord | undefined,
) {
  switch (pane.kind) {
    case "settings":
      return (
        <SettingsScreen sidebarOpen={sidebarOpen} onOpenSidebar={onOpenSidebar} onClose={onClose} />
      );
    case "direct":
      return (
        <DirectView
          peerId={pane.peerId}
          peerName={pane.peerName}
          sidebarOpen={sidebarOpen}
          onOpenSidebar={onOpenSidebar}
          onClose={onClose}
        />
      );
    case "node":
      return <NodeView url={pane.url} sidebarOpen={sidebarOpen} onOpenSidebar={onOpenSidebar} />;
    case "group": {
      const group = groupOf(pane.groupId);
      return group ? (
        <GroupView
          group={group}
          onBack={onClose}
          sidebarOpen={sidebarOpen}
          onOpenSidebar={onOpenSidebar}
        />
      ) : null;
    }
    case "network":
      return <NetworkCard sidebarOpen={sidebarOpen} onOpenSidebar={onOpenSidebar} />;
  }
}
