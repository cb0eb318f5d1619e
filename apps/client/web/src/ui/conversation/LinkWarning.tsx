import type { LinkProofState } from "../../peers/linkProof";
import "./conversation.css";

/** The text shown while the link to the conversation's peer failed to prove who is at its end. */
export const LINK_WARNING_TEXT = "Connection not verified";

/**
 * The warning for an unproven link (its proof failed or never came). A proven or pending link, or
 * none at all, shows nothing.
 */
export function LinkWarning(props: { state: LinkProofState | undefined }) {
  if (props.state !== "unproven") return null;
  return (
    <div className="conversation-banner conversation-banner--warning link-warning" role="alert">
      <span>{LINK_WARNING_TEXT}</span>
    </div>
  );
}
