import { useEffect, useState, type FormEvent } from "react";
import { useLocation, useNavigate } from "react-router";
import { identity } from "../native/identityCommands";
import { log } from "../base/logger";
import { BrandHeader } from "./BrandHeader";
import { unlockError, unlockFailureText } from "./credentialRules";

function explanation(migrate: boolean, usernameShown: boolean): string {
  if (migrate) {
    return "Set a password to encrypt your identity key. You'll need this password each time you launch.";
  }
  if (usernameShown) {
    return "Enter your username and password. Same credentials on any device = same identity.";
  }
  return "Enter your password to unlock your identity.";
}

function buttonText(migrate: boolean, busy: boolean): string {
  if (migrate) return busy ? "Encrypting..." : "Encrypt & Unlock";
  return busy ? "Unlocking..." : "Unlock";
}

/**
 * "/unlock": opens the stored identity. With the route state `migrate` it instead seals a plain
 * legacy identity under the password. The username field appears only when none is stored.
 */
export function UnlockScreen() {
  const navigate = useNavigate();
  const location = useLocation();
  const migrate = (location.state as { migrate?: unknown } | null)?.migrate === true;
  const [usernameShown, setUsernameShown] = useState(false);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let mounted = true;
    void identity.hasStoredUsername().then((stored) => {
      if (mounted) setUsernameShown(!stored);
    });
    return () => {
      mounted = false;
    };
  }, []);

  const submit = async (event: FormEvent): Promise<void> => {
    event.preventDefault();
    const refusal = unlockError({ username, password, usernameShown });
    if (refusal) {
      setError(refusal);
      return;
    }
    setBusy(true);
    setError("");
    const name = usernameShown ? username.trim() : null;
    try {
      if (migrate) await identity.migrateIdentity(password, name);
      else await identity.unlockIdentity(password, name);
      void navigate("/");
    } catch (failure) {
      log.app.warn("unlock failed", failure);
      setError(unlockFailureText(usernameShown));
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="screen">
      <form
        className="panel"
        noValidate
        onSubmit={(event) => {
          void submit(event);
        }}
      >
        <BrandHeader line={explanation(migrate, usernameShown)} />
        {usernameShown && (
          <input
            className="field"
            aria-label="Username"
            placeholder="Username"
            autoComplete="username"
            autoFocus
            value={username}
            onChange={(event) => {
              setUsername(event.target.value);
            }}
          />
        )}
        <input
          className="field"
          type="password"
          aria-label="Password"
          placeholder="Password"
          autoComplete="current-password"
          autoFocus={!usernameShown}
          value={password}
          onChange={(event) => {
            setPassword(event.target.value);
          }}
        />
        {error && (
          <p className="error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" className="button button--primary" disabled={busy}>
          {buttonText(migrate, busy)}
        </button>
      </form>
    </main>
  );
}
