import { errorText } from "../../base/errorText";
import { useAppSession } from "../app/appSession";
import { Confirmation } from "./Confirmation";
import { pageReload } from "./pageReload";
import { ErrorLine, reportingTo, SettingsSection } from "./SettingsSection";

/**
 * Forgetting every pinned peer key, and resetting the identity (then the page reloads and the
 * guard sends the user to setup; a failed reset is told in a blocking alert).
 */
export function DangerZoneSection(props: {
  error: string | null;
  onError: (text: string | null) => void;
}) {
  const { messaging } = useAppSession();
  return (
    <SettingsSection title="Danger Zone">
      <h4 className="settings-subtitle">Clear Known Keys</h4>
      <Confirmation
        label="Delete all known keys"
        warning="Remove all TOFU-pinned peer keys. Keys will be re-pinned on next connection."
        onConfirm={reportingTo(props.onError, () => messaging.clearKnownKeys())}
      />
      <ErrorLine text={props.error} />
      <h4 className="settings-subtitle">Reset Identity</h4>
      <Confirmation
        label="Reset identity"
        warning="Delete your identity and return to setup. You can re-enter the same username and password to get the same keypair back."
        confirmLabel="Confirm reset"
        onConfirm={async () => {
          try {
            await messaging.resetIdentity();
            pageReload.reload();
          } catch (error) {
            window.alert(errorText(error));
          }
          return false;
        }}
      />
    </SettingsSection>
  );
}
