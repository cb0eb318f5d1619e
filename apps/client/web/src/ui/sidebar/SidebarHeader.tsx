import { IconButton } from "../common/IconButton";
import { appVersion } from "../../native/appVersion";
import { CollapseIcon, PlusIcon } from "../common/icons";

/** The sidebar's title with the version, and the add-contact and collapse buttons. */
export function SidebarHeader(props: { onAddContact: () => void; onCollapse: () => void }) {
  return (
    <header className="sidebar-header">
      <span className="sidebar-header__brand">
        hushlane <span className="sidebar-header__version">v{appVersion()}</span>
      </span>
      <span className="sidebar-header__actions">
        <IconButton
          label="Add contact"
          tooltip="Add contact by peer ID"
          look="plain"
          onClick={props.onAddContact}
        >
          <PlusIcon />
        </IconButton>
        <IconButton label="Collapse sidebar" look="plain" onClick={props.onCollapse}>
          <CollapseIcon />
        </IconButton>
      </span>
    </header>
  );
}
