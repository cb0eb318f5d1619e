import { OpenSidebarButton } from "../common/IconButton";
import { GROUP_ENCRYPTED_TOOLTIP, memberCountText } from "./groupViewRules";
import "../conversation/conversation.css";

export interface GroupHeaderProps {
  name: string;
  memberCount: number;
  /** The group key is known: bodies are sealed. */
  encrypted: boolean;
  membersOpen: boolean;
  /** The id of the member list the toggle shows and hides. */
  membersId: string;
  onToggleMembers: () => void;
  sidebarOpen: boolean;
  onOpenSidebar: () => void;
}

/** The group view's header: the group, how it is secured, and the member list toggle. */
export function GroupHeader(props: GroupHeaderProps) {
  return (
    <header className="conversation-header">
      {!props.sidebarOpen ? <OpenSidebarButton onOpenSidebar={props.onOpenSidebar} /> : null}
      <span className="group-mark" aria-hidden="true">
        #
      </span>
      <div className="conversation-header__title">
        <span className="conversation-header__name">{props.name}</span>
        {props.encrypted ? (
          <span
            className="conversation-header__tag conversation-header__tag--secure"
            title={GROUP_ENCRYPTED_TOOLTIP}
          >
            encrypted
          </span>
        ) : null}
      </div>
      <div className="conversation-header__actions">
        <button
          type="button"
          className="conversation-header__text-button"
          aria-label="Toggle member list"
          title="Toggle member list"
          aria-expanded={props.membersOpen}
          aria-controls={props.membersId}
          onClick={props.onToggleMembers}
        >
          {memberCountText(props.memberCount)}
        </button>
      </div>
    </header>
  );
}
