import { useCallback, useEffect, useRef, useState } from "react";

/** Puts the text into an off-screen text field, selects it and issues the copy command. */
function copyThroughTextField(text: string): void {
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.left = "-9999px";
  field.style.top = "0";
  document.body.appendChild(field);
  try {
    field.select();
    // The legacy copy command is the only fallback when the clipboard API is unavailable.
    // eslint-disable-next-line @typescript-eslint/no-deprecated
    document.execCommand("copy");
  } finally {
    field.remove();
  }
}

/**
 * Writes text to the clipboard; when the clipboard API is missing or refuses, falls back to the
 * off-screen text field. Never rejects: the fallback is the last resort.
 */
export async function copyText(text: string): Promise<void> {
  try {
    // Throws as well where the clipboard API is missing (insecure contexts, older web views).
    await navigator.clipboard.writeText(text);
  } catch {
    try {
      copyThroughTextField(text);
    } catch {
      // Nothing left to try; the confirmation is shown either way.
    }
  }
}

/**
 * A copy action with a confirmation: `copy(text, key)` copies the text and makes `shown` equal to
 * `key` for `ms` milliseconds (2000 by default), so one hook can serve several copy buttons.
 */
export function useCopyConfirmation(
  ms = 2000,
): [shown: string | null, copy: (text: string, key: string) => void] {
  const [shown, setShown] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);
  const copy = useCallback(
    (text: string, key: string) => {
      void copyText(text).then(() => {
        if (!mounted.current) return;
        setShown(key);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => {
          setShown(null);
        }, ms);
      });
    },
    [ms],
  );
  return [shown, copy];
}
