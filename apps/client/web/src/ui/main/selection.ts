/** What the main screen has selected, and whether the sidebar and the settings are open. */
export interface MainSelection {
  /** A peer ID or a group ID. */
  selectedId: string | null;
  selectedNodeUrl: string | null;
  settingsOpen: boolean;
  sidebarOpen: boolean;
}

/** The main screen's operations; `narrow` is the window's narrowness at that moment. */
export type SelectionAction =
  | { type: "toggle-sidebar" }
  | { type: "select-peer"; id: string | null; narrow: boolean }
  | { type: "select-node"; url: string | null; narrow: boolean }
  | { type: "toggle-settings"; narrow: boolean }
  | { type: "close" };

export function initialSelection(sidebarOpen: boolean): MainSelection {
  return { selectedId: null, selectedNodeUrl: null, settingsOpen: false, sidebarOpen };
}

/**
 * Applies one operation. Choosing a peer or a node clears the other and closes the settings;
 * opening the settings clears both. On a narrow window, choosing something (or opening the
 * settings) closes the sidebar so the pane can take the width.
 */
export function applySelection(state: MainSelection, action: SelectionAction): MainSelection {
  switch (action.type) {
    case "toggle-sidebar":
      return { ...state, sidebarOpen: !state.sidebarOpen };
    case "select-peer":
      return {
        ...state,
        selectedId: action.id,
        selectedNodeUrl: action.id === null ? state.selectedNodeUrl : null,
        settingsOpen: false,
        sidebarOpen: action.id !== null && action.narrow ? false : state.sidebarOpen,
      };
    case "select-node":
      return {
        ...state,
        selectedNodeUrl: action.url,
        selectedId: action.url === null ? state.selectedId : null,
        settingsOpen: false,
        sidebarOpen: action.url !== null && action.narrow ? false : state.sidebarOpen,
      };
    case "toggle-settings": {
      if (state.settingsOpen) return { ...state, settingsOpen: false };
      return {
        selectedId: null,
        selectedNodeUrl: null,
        settingsOpen: true,
        sidebarOpen: action.narrow ? false : state.sidebarOpen,
      };
    }
    case "close":
      return { ...state, selectedId: null, selectedNodeUrl: null, settingsOpen: false };
  }
}
