import { useEffect, useRef, useState } from "react";

/**
 * A two-step action: the first button gives way to the warning with "Confirm" (or
 * `confirmLabel`) and "Cancel". Opening puts the focus on "Cancel"; cancelling, or an action that
 * answers true (done), closes it and gives the focus back to the first button. While the action
 * runs both buttons ignore clicks (marked disabled, yet focusable, so the focus stays); an action
 * that answers false leaves it open.
 */
export function Confirmation(props: {
  label: string;
  warning?: string;
  confirmLabel?: string;
  onConfirm: () => Promise<boolean>;
}) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const mounted = useRef(false);
  const mountedNow = useRef(true);

  useEffect(() => {
    mountedNow.current = true;
    return () => {
      mountedNow.current = false;
    };
  }, []);
  useEffect(() => {
    // The first render keeps the focus where it is; later ones follow the step.
    if (!mounted.current) {
      mounted.current = true;
      return;
    }
    (open ? cancel : trigger).current?.focus();
  }, [open]);

  if (!open) {
    return (
      <button
        ref={trigger}
        type="button"
        className="action-button action-button--danger"
        onClick={() => {
          setOpen(true);
        }}
      >
        {props.label}
      </button>
    );
  }
  return (
    <div className="confirmation">
      {props.warning !== undefined && <p className="confirmation__warning">{props.warning}</p>}
      <div className="confirmation__buttons">
        <button
          type="button"
          className="action-button action-button--danger-filled"
          aria-disabled={busy}
          onClick={() => {
            if (busy) return;
            setBusy(true);
            void props.onConfirm().then((done) => {
              if (!mountedNow.current) return;
              setBusy(false);
              if (done) setOpen(false);
            });
          }}
        >
          {props.confirmLabel ?? "Confirm"}
        </button>
        <button
          ref={cancel}
          type="button"
          className="action-button"
          aria-disabled={busy}
          onClick={() => {
            if (!busy) setOpen(false);
          }}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}
