import { APP_VERSION } from "../../version";
import { CollapseIcon, PlusIcon } from "../common/icons";

/** The sidebar's title with the version, and the add-contact and collapse buttons. */
export function SidebarHeader(props: { onAddContact: () => void; onCollapse: () => void }) {
  return (
    <header className="sidebar-header">
      <span className="sidebar-header__brand">
        hushlane <span className="sidebar-header__version">v{APP_VERSION}</span>
      </span>
      <span className="sidebar-header__actions">
        <button
          type="button"
          className="icon-button"
          aria-label="Add contact"
          title="Add contact by peer ID"
          onClick={props.onAddContact}
        >
          <PlusIcon />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Collapse sidebar"
          title="Collapse sidebar"
          onClick={props.onCollapse}
        >
          <CollapseIcon />
        </button>
      </span>
    </header>
  );
}
