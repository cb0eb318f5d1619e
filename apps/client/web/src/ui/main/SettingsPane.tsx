import { useState } from "react";
import { readTheme, toggleTheme, type Theme } from "../../stores/theme";
import { useNetwork } from "../app/appSession";
import { PaneHeader } from "./PaneHeader";
import "./mainScreen.css";

/** The settings pane: the loaded identity and the light/dark theme switch. */
export function SettingsPane(props: { sidebarOpen: boolean; onOpenSidebar: () => void }) {
  const { identity } = useNetwork();
  const [theme, setTheme] = useState<Theme>(() => readTheme());
  return (
    <section className="pane" aria-label="Settings">
      <PaneHeader
        title="Settings"
        sidebarOpen={props.sidebarOpen}
        onOpenSidebar={props.onOpenSidebar}
      />
      <div className="pane__body">
        {identity && (
          <article className="card">
            <h3 className="card__title">Identity</h3>
            <dl className="identity">
              <dt>Display name</dt>
              <dd aria-label="Display name">{identity.display_name ?? ""}</dd>
              <dt>Peer ID</dt>
              <dd aria-label="Peer ID">
                <code className="identity__key">{identity.public_key}</code>
              </dd>
              <dt>Fingerprint</dt>
              <dd aria-label="Fingerprint">
                <code>{identity.fingerprint}</code>
              </dd>
            </dl>
          </article>
        )}
        <article className="card">
          <h3 className="card__title">Appearance</h3>
          <label className="switch-row">
            <span>Dark theme</span>
            <input
              type="checkbox"
              role="switch"
              checked={theme === "dark"}
              onChange={() => {
                setTheme(toggleTheme());
              }}
            />
          </label>
        </article>
      </div>
    </section>
  );
}
