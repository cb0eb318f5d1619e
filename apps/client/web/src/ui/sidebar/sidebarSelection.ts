/** What every sidebar section needs to show and report a selection. */
export interface SidebarSelection {
  selectedId: string | null;
  selectedNodeUrl: string | null;
  /** Opens a peer's or a group's conversation: clears its unread count, deselects the node. */
  selectEntry(id: string): void;
  /** Opens a node's page and deselects the peer. */
  selectNode(url: string): void;
  unread(id: string): number;
}
