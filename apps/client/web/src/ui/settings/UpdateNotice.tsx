import { useSyncExternalStore } from "react";
import { updateChecker, type UpdateChecker } from "../../messaging/updateChecker";
import "./settings.css";

/**
 * The notice of a newer release over the main screen (at the top right; along the bottom edge on
 * a narrow window): "Update" installs it, "×" hides it until a check offers another version.
 */
export function UpdateNotice({ checker = updateChecker }: { checker?: UpdateChecker }) {
  const notice = useSyncExternalStore(checker.subscribe, () => checker.state());
  if (notice.version === null || notice.dismissed) return null;
  return (
    <aside className="update-notice" aria-label="Update">
      {notice.installing ? (
        <p role="status">Installing...</p>
      ) : (
        <>
          <p role="status">v{notice.version} available</p>
          <button
            type="button"
            className="action-button action-button--primary"
            onClick={() => {
              void checker.install();
            }}
          >
            Update
          </button>
          <button
            type="button"
            className="settings-close"
            aria-label="Dismiss update notification"
            title="Dismiss update notification"
            onClick={() => {
              checker.dismiss();
            }}
          >
            ×
          </button>
        </>
      )}
    </aside>
  );
}
