import { useEffect, useRef, useState } from "react";
import { crashReports } from "../../stores/crashReports";
import { useStoreVersions } from "../app/appSession";
import { Confirmation } from "./Confirmation";
import { SettingsSection } from "./SettingsSection";

/**
 * The locally stored crash reports and the crash-reporting switch, both loaded when the section
 * appears. The switch is only stored: nothing sends reports anywhere.
 */
export function CrashReportingSection() {
  useStoreVersions(crashReports.changes);
  const [listShown, setListShown] = useState(false);
  const viewButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    void crashReports.loadReportingEnabled();
    void crashReports.loadReports();
  }, []);
  const reports = crashReports.reports();
  const enabled = crashReports.reportingEnabled();

  return (
    <SettingsSection title="Crash Reporting">
      <p className="muted">
        Crash reports are stored locally. No data is sent unless you explicitly opt in.
      </p>
      <label className="check-row">
        <input
          type="checkbox"
          checked={enabled}
          onChange={() => {
            crashReports.setReportingEnabled(!enabled);
          }}
        />
        <span>Send anonymous crash reports</span>
      </label>
      <div className="confirmation__buttons">
        <button
          ref={viewButton}
          type="button"
          className="action-button"
          aria-expanded={listShown}
          onClick={() => {
            setListShown(!listShown);
          }}
        >
          {listShown ? "Hide" : "View"} crash reports ({reports.length})
        </button>
        {reports.length > 0 && (
          <Confirmation
            label="Clear reports"
            onConfirm={() => {
              crashReports.clearReports();
              // "Clear reports" goes with the last report; the focus moves to the list's button.
              setTimeout(() => viewButton.current?.focus(), 0);
              return Promise.resolve(true);
            }}
          />
        )}
      </div>
      {listShown &&
        (reports.length === 0 ? (
          <p className="muted">No crash reports recorded.</p>
        ) : (
          <ul className="crash-list">
            {reports.map((report) => (
              <li key={report.id} className="crash-list__item">
                <p className="crash-list__facts">
                  {new Date(report.timestamp * 1000).toLocaleString()} · {report.source} · v
                  {report.appVersion} · {report.os}
                </p>
                <p className="crash-list__error">{report.error}</p>
                {report.stack !== "" && <pre className="crash-list__stack">{report.stack}</pre>}
              </li>
            ))}
          </ul>
        ))}
    </SettingsSection>
  );
}
