import { useEffect, useRef, type ReactNode } from "react";
import { CloseIcon } from "./icons";
import { keepTabInside, useFocusReturn } from "./focusScope";
import "./common.css";

/**
 * A modal dialog over a dimmed backdrop, named by its title. Escape or a click on the backdrop
 * closes it; the dialog takes the focus when it opens, unless a field inside already took it.
 * Tab and Shift+Tab stay inside it, and when it closes the focus goes back to the control that
 * opened it (a dialog that replaces another one inherits that control).
 * With `closeLabel` it shows a head: the title and a close button with that label.
 */
export function Dialog(props: {
  title: string;
  onClose: () => void;
  closeLabel?: string;
  className?: string;
  children: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  useFocusReturn(panel);

  useEffect(() => {
    if (!panel.current?.contains(document.activeElement)) panel.current?.focus();
    const onKeyDown = (event: KeyboardEvent): void => {
      if (event.key === "Escape") {
        event.preventDefault();
        onClose.current();
      } else if (panel.current) keepTabInside(panel.current, event);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
    };
  }, []);

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
    >
      <div
        ref={panel}
        className={`dialog${props.className ? ` ${props.className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        tabIndex={-1}
      >
        {props.closeLabel !== undefined && (
          <div className="dialog__head">
            <h2 className="dialog__title">{props.title}</h2>
            <button
              type="button"
              className="dialog__close"
              aria-label={props.closeLabel}
              onClick={props.onClose}
            >
              <CloseIcon />
            </button>
          </div>
        )}
        {props.children}
      </div>
    </div>
  );
}
