import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Avatar } from "../common/Avatar";
import type { ListedMember } from "./groupViewRules";
import "./group.css";

export interface GroupMembersProps {
  id: string;
  members: readonly ListedMember[];
  onRemove: (peerId: string) => void;
  onLeave: () => void;
}

/**
 * The member list under the group header: each member with "Remove" where the user may remove
 * it, then "Leave group", which asks "Leave this group?" first. The focus moves into the question
 * and, when the user says no, back to "Leave group".
 */
export function GroupMembers(props: GroupMembersProps) {
  const [confirming, setConfirming] = useState(false);
  const leaveButton = useRef<HTMLButtonElement>(null);
  const noButton = useRef<HTMLButtonElement>(null);
  const answered = useRef(false);

  useEffect(() => {
    if (confirming) noButton.current?.focus();
    else if (answered.current) leaveButton.current?.focus();
  }, [confirming]);

  const cancel = () => {
    answered.current = true;
    setConfirming(false);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    cancel();
  };

  return (
    <section id={props.id} className="group-members" aria-label="Members">
      <ul className="group-members__list">
        {props.members.map((member) => (
          <li key={member.peerId} className="group-members__member">
            <Avatar publicKey={member.peerId} size={16} />
            <span className="group-members__name">{member.name}</span>
            {member.removable ? (
              <button
                type="button"
                className="group-members__remove"
                aria-label={`Remove ${member.name}`}
                title={`Remove ${member.name}`}
                onClick={() => {
                  props.onRemove(member.peerId);
                }}
              >
                Remove
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      {confirming ? (
        <div
          className="group-members__confirm"
          role="group"
          aria-label="Leave this group?"
          onKeyDown={onKeyDown}
        >
          <span>Leave this group?</span>
          <button
            type="button"
            className="conversation-header__text-button conversation-header__text-button--danger"
            onClick={() => {
              setConfirming(false);
              props.onLeave();
            }}
          >
            yes
          </button>
          <button
            ref={noButton}
            type="button"
            className="conversation-header__text-button"
            onClick={cancel}
          >
            no
          </button>
        </div>
      ) : (
        <button
          ref={leaveButton}
          type="button"
          className="group-members__leave"
          onClick={() => {
            setConfirming(true);
          }}
        >
          Leave group
        </button>
      )}
    </section>
  );
}
