import { useId, type ReactNode } from "react";
import { errorText } from "../../base/errorText";

/** One section of the settings page: a card named by its heading (shown in capitals). */
export function SettingsSection(props: { title: string; children: ReactNode }) {
  const heading = useId();
  return (
    <section className="card settings-section" aria-labelledby={heading}>
      <h3 id={heading} className="card__title">
        {props.title}
      </h3>
      {props.children}
    </section>
  );
}

/** The shared error line of the settings page, shown in the section whose action failed. */
export function ErrorLine({ text }: { text: string | null }) {
  return text === null ? null : (
    <p className="error" role="alert">
      {text}
    </p>
  );
}

/**
 * A confirmed action that reports to the shared error line: done (true) clears it, a failure
 * shows its text there and keeps the confirmation open (false).
 */
export function reportingTo(onError: (text: string | null) => void, action: () => Promise<void>) {
  return async (): Promise<boolean> => {
    try {
      await action();
      onError(null);
      return true;
    } catch (error) {
      onError(errorText(error));
      return false;
    }
  };
}
