/** What the desktop window puts into the page: its QWebChannel transport and its file URLs. */

interface DesktopGlobals {
  qt?: { webChannelTransport?: unknown };
}

/** `window.qt.webChannelTransport`: present only inside the desktop window. */
export function desktopChannelTransport(): unknown {
  return (globalThis as DesktopGlobals).qt?.webChannelTransport;
}

/** True inside the desktop window, false in a browser (serve mode). */
export function inDesktopWindow(): boolean {
  return desktopChannelTransport() !== undefined;
}

/**
 * The desktop window's URL for a file saved during this run (`hushlane://files` and the absolute
 * path, each part percent-encoded). The window serves only files its transfers saved, and only
 * while they are unchanged; anything else does not load.
 */
export function savedFileUrl(path: string): string {
  return `hushlane://files${path.split("/").map(encodeURIComponent).join("/")}`;
}
