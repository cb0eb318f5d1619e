import { useState, type ReactNode } from "react";
import { errorText } from "../../base/errorText";
import { installLatest, updatePlugin, type UpdatePlugin } from "../../messaging/updatePlugin";
import { SettingsSection } from "./SettingsSection";

const pagePlugin = updatePlugin();

type UpdatesState =
  | { step: "idle" | "checking" | "up-to-date" | "downloading" }
  | { step: "available"; version: string }
  | { step: "error"; error: string };

/** What the section says in each state, its one button's text, and whether a step is running. */
function shown(state: UpdatesState): { line: ReactNode; button: string; busy: boolean } {
  switch (state.step) {
    case "idle":
      return { line: null, button: "Check for updates", busy: false };
    case "checking":
      return { line: null, button: "Checking...", busy: true };
    case "up-to-date":
      return { line: "You're on the latest version", button: "Check again", busy: false };
    case "available":
      return {
        line: (
          <>
            Update available: <strong>{state.version}</strong>
          </>
        ),
        button: "Download and install",
        busy: false,
      };
    case "downloading":
      return { line: null, button: "Downloading update...", busy: true };
    case "error":
      return { line: state.error, button: "Retry", busy: false };
  }
}

/**
 * Checking for an update by hand, and installing it. One button serves every state (its text
 * follows the step), so the focus stays on it from the check to the answer.
 */
export function UpdatesSection({ plugin = pagePlugin }: { plugin?: UpdatePlugin }) {
  const [state, setState] = useState<UpdatesState>({ step: "idle" });

  const check = async () => {
    setState({ step: "checking" });
    try {
      const update = await plugin.check();
      setState(update ? { step: "available", version: update.version } : { step: "up-to-date" });
    } catch (error) {
      setState({ step: "error", error: errorText(error) });
    }
  };
  const install = async () => {
    setState({ step: "downloading" });
    try {
      if ((await installLatest(plugin)) === "up-to-date") setState({ step: "up-to-date" });
    } catch (error) {
      setState({ step: "error", error: errorText(error) });
    }
  };

  const view = shown(state);
  return (
    <SettingsSection title="Updates">
      <p className={state.step === "error" ? "error" : "muted"} role="status">
        {view.line}
      </p>
      <button
        type="button"
        className="action-button"
        aria-disabled={view.busy}
        onClick={() => {
          if (!view.busy) void (state.step === "available" ? install() : check());
        }}
      >
        {view.button}
      </button>
    </SettingsSection>
  );
}
