import { useRef, useState } from "react";
import { tabbableIn } from "../common/focusScope";
import { useAppSession } from "../app/appSession";
import { SettingsSection } from "./SettingsSection";

/**
 * The known relay nodes, the preferred one marked. "Reset to primary" (offered while more than
 * the default node is known) forgets the learned nodes; "Clear preference" (offered while one is
 * preferred) removes the mark. A button that goes hands the focus to the section's next control.
 */
export function DiscoveryNodesSection() {
  const { session } = useAppSession();
  const read = () => ({
    known: session.serverList?.getKnownServers() ?? [],
    preferred: session.serverList?.getPreferredServer() ?? null,
  });
  const [nodes, setNodes] = useState(read);
  const body = useRef<HTMLDivElement>(null);
  const keepFocus = () => {
    queueMicrotask(() => {
      const root = body.current;
      if (!root || root.contains(document.activeElement)) return;
      (tabbableIn(root)[0] ?? root).focus();
    });
  };

  return (
    <SettingsSection title="Discovery Nodes">
      <div ref={body} tabIndex={-1} className="settings-plain-focus">
        <ul className="settings-list">
          {nodes.known.map((url) => (
            <li key={url}>
              <code>{url}</code>
              {url === nodes.preferred && <span className="muted"> (preferred)</span>}
            </li>
          ))}
        </ul>
        <div className="confirmation__buttons">
          {nodes.known.length > 1 && (
            <button
              type="button"
              className="action-button"
              onClick={() => {
                session.serverList?.clearKnownServers();
                setNodes(read());
                keepFocus();
              }}
            >
              Reset to primary
            </button>
          )}
          {nodes.preferred !== null && (
            <button
              type="button"
              className="action-button"
              onClick={() => {
                session.serverList?.clearPreferredServer();
                setNodes(read());
                keepFocus();
              }}
            >
              Clear preference
            </button>
          )}
        </div>
      </div>
    </SettingsSection>
  );
}
