import { useState } from "react";
import { inDesktopWindow, savedFileUrl } from "../../native/desktopWindow";

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp)$/i;

/** True when a saved file at `path` gets an inline preview: an image, inside the desktop window. */
export function hasPreview(path: string): boolean {
  return inDesktopWindow() && IMAGE_NAME.test(path);
}

/**
 * The inline preview of a received image, through the desktop window's URL for the saved file:
 * lazily loaded, at most 300 px high, opening the file in a new window on click, Enter or Space,
 * and gone when the image does not load (the window serves only files saved this run).
 */
export function SavedFilePreview(props: { path: string }) {
  const [failedPath, setFailedPath] = useState<string | null>(null);
  if (failedPath === props.path || !hasPreview(props.path)) return null;
  const src = savedFileUrl(props.path);
  const open = () => {
    window.open(src, "_blank", "noopener");
  };
  return (
    <img
      className="file-card__preview"
      src={src}
      alt="Transferred file preview"
      loading="lazy"
      role="button"
      tabIndex={0}
      onClick={open}
      onKeyDown={(event) => {
        if (event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        open();
      }}
      onError={() => {
        setFailedPath(props.path);
      }}
    />
  );
}
