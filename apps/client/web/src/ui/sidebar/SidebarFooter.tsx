import type { IdentityInfo } from "../../native/identityCommands";
import { Avatar } from "../common/Avatar";
import { useCopyConfirmation } from "../common/copyText";
import { CopyIcon, SettingsIcon } from "../common/icons";

/** The local identity (name and fingerprint; the peer ID as tooltip), copy and settings. */
export function SidebarFooter(props: {
  identity: IdentityInfo;
  settingsOpen: boolean;
  onToggleSettings: () => void;
}) {
  const { identity } = props;
  const [copied, copy] = useCopyConfirmation();
  const name = identity.display_name ?? "";
  return (
    <footer className="sidebar-footer">
      <Avatar publicKey={identity.public_key} size={20} />
      <span className="sidebar-footer__identity" title={`Your Peer ID: ${identity.public_key}`}>
        {name !== "" ? `${name} · ${identity.fingerprint}` : identity.fingerprint}
      </span>
      {copied === "own" && (
        <span className="sidebar-footer__copied" role="status">
          Peer ID copied!
        </span>
      )}
      <button
        type="button"
        className="icon-button"
        aria-label="Copy your peer ID"
        title="Copy your peer ID"
        onClick={() => {
          copy(identity.public_key, "own");
        }}
      >
        <CopyIcon />
      </button>
      <button
        type="button"
        className={props.settingsOpen ? "icon-button icon-button--active" : "icon-button"}
        aria-label="Settings"
        aria-pressed={props.settingsOpen}
        title="Settings"
        onClick={props.onToggleSettings}
      >
        <SettingsIcon />
      </button>
    </footer>
  );
}
