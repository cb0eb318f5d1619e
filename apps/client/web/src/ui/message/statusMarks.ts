import type { DisplayStatus } from "../../stores/deliveryState";

/** The colour role a status mark is drawn in. */
export type StatusRole = "info" | "success" | "muted" | "warning" | "danger";

export interface StatusMark {
  mark: string;
  role: StatusRole;
  tooltip: string;
}

/** The mark shown after an own message for each display status. */
export const STATUS_MARKS: Readonly<Record<DisplayStatus, StatusMark>> = {
  read: { mark: "✓✓", role: "info", tooltip: "Read by recipient" },
  delivered: { mark: "✓✓", role: "success", tooltip: "Delivered to peer" },
  sent: { mark: "✓", role: "muted", tooltip: "Sent to network" },
  queued: { mark: "●", role: "warning", tooltip: "Queued — peer is offline" },
  failed: { mark: "✗", role: "danger", tooltip: "Failed to send" },
};
