import { useEffect, useRef, useState } from "react";
import { errorText } from "../../base/errorText";
import { useAppSession } from "../app/appSession";
import { rotationError, type RotationInput } from "./settingsRules";
import { pageReload } from "./pageReload";
import { ErrorLine, SettingsSection } from "./SettingsSection";

/** After a rotation the page reloads this long later, under the new identity. */
const RELOAD_AFTER_ROTATION_MS = 200;

const EMPTY: RotationInput = {
  currentPassword: "",
  newUsername: "",
  newPassword: "",
  confirmation: "",
};

const FIELDS: { key: keyof RotationInput; label: string; name: string; type: string }[] = [
  { key: "currentPassword", label: "Current password", name: "Current password", type: "password" },
  { key: "newUsername", label: "New username", name: "New username", type: "text" },
  {
    key: "newPassword",
    label: "New password (min 8 characters)",
    name: "New password",
    type: "password",
  },
  {
    key: "confirmation",
    label: "Confirm new password",
    name: "Confirm new password",
    type: "password",
  },
];

/**
 * A new keypair for a compromised device: `rotate_identity`, the signed rotation to every
 * connected peer, then a reload. The form stays open and busy until the page reloads; "Cancel"
 * closes it, forgets what was typed and gives the focus back to "Rotate keypair".
 */
export function RotateIdentitySection() {
  const { messaging } = useAppSession();
  const [open, setOpen] = useState(false);
  const [input, setInput] = useState<RotationInput>(EMPTY);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);
  const first = useRef<HTMLInputElement>(null);
  const changedOnce = useRef(false);
  useEffect(() => {
    if (!changedOnce.current) {
      changedOnce.current = true;
      return;
    }
    (open ? first : opener).current?.focus();
  }, [open]);

  const close = () => {
    setInput(EMPTY);
    setError(null);
    setOpen(false);
  };
  const rotate = async () => {
    if (busy) return;
    const refusal = rotationError(input);
    if (refusal !== null) {
      setError(refusal);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await messaging.rotateIdentity(
        input.currentPassword,
        input.newUsername.trim(),
        input.newPassword,
      );
      setInput(EMPTY);
      setTimeout(() => {
        pageReload.reload();
      }, RELOAD_AFTER_ROTATION_MS);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  return (
    <SettingsSection title="Rotate Identity">
      {!open ? (
        <>
          <p className="muted">
            Generate a new keypair for a compromised device. Connected peers will be notified of the
            rotation.
          </p>
          <button
            ref={opener}
            type="button"
            className="action-button settings-gap"
            onClick={() => {
              setOpen(true);
            }}
          >
            Rotate keypair
          </button>
        </>
      ) : (
        <form
          className="settings-form"
          onSubmit={(event) => {
            event.preventDefault();
            void rotate();
          }}
        >
          {FIELDS.map((field, index) => (
            <input
              key={field.key}
              ref={index === 0 ? first : undefined}
              className="field"
              type={field.type}
              autoComplete={field.type === "password" ? "off" : "username"}
              placeholder={field.label}
              aria-label={field.name}
              value={input[field.key]}
              onChange={(event) => {
                setInput({ ...input, [field.key]: event.target.value });
              }}
            />
          ))}
          <ErrorLine text={error} />
          <div className="confirmation__buttons">
            <button
              type="submit"
              className="action-button action-button--danger-filled"
              aria-disabled={busy}
            >
              {busy ? "Rotating..." : "Confirm rotation"}
            </button>
            <button
              type="button"
              className="action-button"
              aria-disabled={busy}
              onClick={() => {
                if (!busy) close();
              }}
            >
              Cancel
            </button>
          </div>
        </form>
      )}
    </SettingsSection>
  );
}
