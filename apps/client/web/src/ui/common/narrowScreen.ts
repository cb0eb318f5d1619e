import { useEffect, useState } from "react";

/** Below this width (in CSS pixels) the window counts as narrow. */
export const NARROW_SCREEN_WIDTH = 640;
export const NARROW_SCREEN_QUERY = `(max-width: ${NARROW_SCREEN_WIDTH - 1}px)`;

export interface NarrowScreenHost {
  innerWidth: number;
  matchMedia(query: string): Pick<MediaQueryList, "addEventListener" | "removeEventListener">;
}

/**
 * Reports the current narrowness at once, then every change of the media query for a maximum
 * width of 639 pixels. Returns the action that stops watching.
 */
export function watchNarrowScreen(
  host: NarrowScreenHost,
  onChange: (narrow: boolean) => void,
): () => void {
  onChange(host.innerWidth < NARROW_SCREEN_WIDTH);
  const query = host.matchMedia(NARROW_SCREEN_QUERY);
  const listener = (event: MediaQueryListEvent): void => {
    onChange(event.matches);
  };
  query.addEventListener("change", listener);
  return () => {
    query.removeEventListener("change", listener);
  };
}

/** Whether the window is narrow, following every change of its width. */
export function useNarrowScreen(): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < NARROW_SCREEN_WIDTH);
  useEffect(() => watchNarrowScreen(window, setNarrow), []);
  return narrow;
}
