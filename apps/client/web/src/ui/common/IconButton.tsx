import type { ReactNode } from "react";
import { MenuIcon } from "./icons";
import "./common.css";

/**
 * A square button showing an icon. Its accessible label is also its tooltip unless a tooltip is
 * given; "framed" buttons (pane and conversation headers) carry a border, "plain" ones (the
 * sidebar) show one only on hover or while `pressed`.
 */
export function IconButton(props: {
  label: string;
  tooltip?: string;
  onClick: () => void;
  look?: "framed" | "plain";
  pressed?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const classes = ["icon-button", `icon-button--${props.look ?? "framed"}`];
  if (props.pressed) classes.push("icon-button--active");
  if (props.className) classes.push(props.className);
  return (
    <button
      type="button"
      className={classes.join(" ")}
      aria-label={props.label}
      title={props.tooltip ?? props.label}
      {...(props.pressed === undefined ? {} : { "aria-pressed": props.pressed })}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

/** The "Open sidebar" button every pane shows while the sidebar is hidden. */
export function OpenSidebarButton({ onOpenSidebar }: { onOpenSidebar: () => void }) {
  return (
    <IconButton label="Open sidebar" onClick={onOpenSidebar}>
      <MenuIcon />
    </IconButton>
  );
}
