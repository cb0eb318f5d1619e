import "./common.css";

/** Colour roles a presence dot takes. */
export type PresenceRole = "success" | "warning" | "neutral" | "danger";

/** The role for a peer's presence: online green, away amber, offline grey. */
export function presenceRole(status: "online" | "away" | "offline"): PresenceRole {
  if (status === "online") return "success";
  if (status === "away") return "warning";
  return "neutral";
}

/** A small circular presence mark: small is 8 px, medium 12 px. */
export function PresenceDot(props: {
  role: PresenceRole;
  size?: "small" | "medium";
  pulsing?: boolean;
}) {
  const size = props.size ?? "small";
  const classes = ["presence-dot", `presence-dot--${props.role}`, `presence-dot--${size}`];
  if (props.pulsing) classes.push("presence-dot--pulsing");
  return <span className={classes.join(" ")} aria-hidden="true" />;
}
