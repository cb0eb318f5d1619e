import { readLocal, writeLocal, type KeyValueStorage } from "../base/localSettings";

export type Theme = "light" | "dark";

export const THEME_KEY = "hushlane:theme";

/** The stored theme; anything but "light" or "dark" (or nothing) reads as "dark". */
export function readTheme(storage?: KeyValueStorage): Theme {
  const stored = readLocal(THEME_KEY, storage);
  return stored === "light" ? "light" : "dark";
}

/** Puts the class "dark" on the document's root element for dark, removes it for light. */
export function applyTheme(theme: Theme, root: Element = document.documentElement): void {
  root.classList.toggle("dark", theme === "dark");
}

export function applyStoredTheme(storage?: KeyValueStorage, root?: Element): Theme {
  const theme = readTheme(storage);
  applyTheme(theme, root);
  return theme;
}

/** Switches to the other theme, stores and applies it, and returns it. */
export function toggleTheme(storage?: KeyValueStorage, root?: Element): Theme {
  const next: Theme = readTheme(storage) === "dark" ? "light" : "dark";
  writeLocal(THEME_KEY, next, storage);
  applyTheme(next, root);
  return next;
}
