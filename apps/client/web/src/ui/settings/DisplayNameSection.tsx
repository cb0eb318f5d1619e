import { useEffect, useState } from "react";
import { errorText } from "../../base/errorText";
import { useAppSession, useNetwork } from "../app/appSession";
import { checkDisplayName, DISPLAY_NAME_MAX_LENGTH } from "./settingsRules";
import { ErrorLine, SettingsSection } from "./SettingsSection";
import { useTimedFlag } from "./useFlag";

/** The own display name: filled from the identity, saved with `update_display_name`. */
export function DisplayNameSection(props: {
  error: string | null;
  onError: (text: string | null) => void;
}) {
  const { session } = useAppSession();
  const stored = useNetwork().identity?.display_name ?? "";
  const [text, setText] = useState(stored);
  const [saving, setSaving] = useState(false);
  const saved = useTimedFlag();
  useEffect(() => {
    setText(stored);
  }, [stored]);

  const save = async () => {
    if (saving) return;
    const checked = checkDisplayName(text);
    if ("error" in checked) {
      props.onError(checked.error);
      return;
    }
    setSaving(true);
    props.onError(null);
    saved.clear();
    try {
      await session.updateDisplayName(checked.name);
      saved.raise();
    } catch (error) {
      props.onError(errorText(error));
    }
    setSaving(false);
  };

  return (
    <SettingsSection title="Display Name">
      <form
        className="settings-row"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <input
          className="field settings-row__grow"
          // The page opens on its first control.
          autoFocus
          placeholder="Display name"
          aria-label="Display name"
          maxLength={DISPLAY_NAME_MAX_LENGTH}
          value={text}
          onChange={(event) => {
            setText(event.target.value);
          }}
        />
        <button type="submit" className="action-button" aria-disabled={saving}>
          {saving ? "..." : "Save"}
        </button>
      </form>
      <ErrorLine text={props.error} />
      {saved.shown && (
        <p className="settings-note settings-note--success" role="status">
          Saved
        </p>
      )}
    </SettingsSection>
  );
}
