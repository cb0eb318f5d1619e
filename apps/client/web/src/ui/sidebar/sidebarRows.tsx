import type { ReactNode } from "react";
import { BotMark } from "../common/BotMark";
import "./sidebar.css";

/** A section title in small capitals, optionally in a colour role. */
export function SectionHeader(props: { children: ReactNode; tone?: "warning" }) {
  const tone = props.tone ? ` sidebar-section__header--${props.tone}` : "";
  return <h2 className={`sidebar-section__header${tone}`}>{props.children}</h2>;
}

/** The count of unread messages as a badge; nothing when there are none. */
export function UnreadBadge({ count }: { count: number }) {
  if (count <= 0) return null;
  return (
    <span className="unread-badge" role="img" aria-label={`${count} unread`}>
      {count}
    </span>
  );
}

/**
 * One entry: a button over the leading picture and the label that selects the entry (none for
 * rows that do not select), then the row's own actions beside it.
 */
export function SidebarRow(props: {
  leading?: ReactNode;
  label: ReactNode;
  trailing?: ReactNode;
  selected?: boolean;
  indented?: boolean;
  onSelect?: () => void;
}) {
  const classes = ["sidebar-row"];
  if (props.selected) classes.push("sidebar-row--selected");
  if (props.indented) classes.push("sidebar-row--indented");
  const body = (
    <>
      {props.leading}
      <span className="sidebar-row__label">{props.label}</span>
    </>
  );
  return (
    <li className={classes.join(" ")}>
      {props.onSelect ? (
        <button
          type="button"
          className="sidebar-row__main"
          aria-current={props.selected ? "true" : undefined}
          onClick={props.onSelect}
        >
          {body}
        </button>
      ) : (
        <div className="sidebar-row__main">{body}</div>
      )}
      {props.trailing !== undefined && (
        <span className="sidebar-row__trailing">{props.trailing}</span>
      )}
    </li>
  );
}

/** A peer's name, bold while unread, with the bot mark and muted suffixes. */
export function PeerLabel(props: {
  name: string;
  unread: number;
  bot?: boolean;
  suffixes?: readonly string[];
}) {
  return (
    <>
      <span className={props.unread > 0 ? "peer-name peer-name--unread" : "peer-name"}>
        {props.name}
      </span>
      {props.bot && <BotMark />}
      {(props.suffixes ?? []).map((suffix) => (
        <span key={suffix} className="peer-suffix">
          {suffix}
        </span>
      ))}
    </>
  );
}
