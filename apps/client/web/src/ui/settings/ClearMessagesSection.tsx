import { useAppSession } from "../app/appSession";
import { Confirmation } from "./Confirmation";
import { ErrorLine, reportingTo, SettingsSection } from "./SettingsSection";

/** Deletes every message, here and in the database, after a confirmation. */
export function ClearMessagesSection(props: {
  error: string | null;
  onError: (text: string | null) => void;
}) {
  const { stores } = useAppSession();
  return (
    <SettingsSection title="Clear Messages">
      <Confirmation
        label="Delete all messages"
        warning="Permanently delete all chat history."
        onConfirm={reportingTo(props.onError, () => stores.messages.clearAllMessages())}
      />
      <ErrorLine text={props.error} />
    </SettingsSection>
  );
}
