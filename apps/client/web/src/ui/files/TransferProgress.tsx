import type { FileTransfer } from "../../transfer/fileTransfer";

/** The label of a transfer's progress: "done", "error", "paused 40%" or "40%". */
export function progressLabel(transfer: Pick<FileTransfer, "status" | "progress">): string {
  const percent = `${Math.round(transfer.progress * 100)}%`;
  switch (transfer.status) {
    case "complete":
      return "done";
    case "error":
      return "error";
    case "interrupted":
      return `paused ${percent}`;
    default:
      return percent;
  }
}

/** A transfer's progress bar with its label; danger for errors, warning while paused. */
export function TransferProgress({ transfer }: { transfer: FileTransfer }) {
  const tone =
    transfer.status === "error"
      ? "danger"
      : transfer.status === "interrupted"
        ? "warning"
        : "success";
  const label = progressLabel(transfer);
  return (
    <div className="file-progress">
      <progress
        className={`file-progress__bar file-progress__bar--${tone}`}
        max={1}
        value={transfer.progress}
        aria-label={`${transfer.fileName}: ${label}`}
      />
      <span className="file-progress__label">{label}</span>
      {transfer.status === "error" && transfer.error !== undefined ? (
        <span className="file-progress__error">{transfer.error}</span>
      ) : null}
    </div>
  );
}
