import type { IdentityInfo } from "../../native/identityCommands";
import { IconButton } from "../common/IconButton";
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
      <IconButton
        label="Copy your peer ID"
        look="plain"
        onClick={() => {
          copy(identity.public_key, "own");
        }}
      >
        <CopyIcon />
      </IconButton>
      <IconButton
        label="Settings"
        look="plain"
        pressed={props.settingsOpen}
        onClick={props.onToggleSettings}
      >
        <SettingsIcon />
      </IconButton>
    </footer>
  );
}
