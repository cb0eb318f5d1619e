import { useState } from "react";
import { readTheme, toggleTheme, type Theme } from "../../stores/theme";
import { SettingsSection } from "./SettingsSection";

/** The light/dark switch: the button names the theme it switches to. */
export function ThemeSection() {
  const [theme, setTheme] = useState<Theme>(() => readTheme());
  return (
    <SettingsSection title="Theme">
      <button
        type="button"
        className="action-button"
        onClick={() => {
          setTheme(toggleTheme());
        }}
      >
        {theme === "dark" ? "Switch to light" : "Switch to dark"}
      </button>
    </SettingsSection>
  );
}
