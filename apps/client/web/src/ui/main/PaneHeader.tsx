import type { ReactNode } from "react";
import "./mainScreen.css";
import { OpenSidebarButton } from "../common/IconButton";

/** A pane's top bar: the open-sidebar button while the sidebar is hidden, then the title. */
export function PaneHeader(props: {
  title: ReactNode;
  sidebarOpen: boolean;
  onOpenSidebar: () => void;
  children?: ReactNode;
}) {
  return (
    <header className="pane-header">
      {!props.sidebarOpen && <OpenSidebarButton onOpenSidebar={props.onOpenSidebar} />}
      <h2 className="pane-header__title">{props.title}</h2>
      {props.children}
    </header>
  );
}
