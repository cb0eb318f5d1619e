import { useId, type ReactNode } from "react";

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
