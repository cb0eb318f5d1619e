import { useState, type FormEvent } from "react";
import { useNavigate } from "react-router";
import { identity } from "../native/identityCommands";
import { BrandHeader } from "./BrandHeader";
import {
  USERNAME_MAX_LENGTH,
  canCreateIdentity,
  newIdentityError,
  passwordHint,
} from "./credentialRules";
import { RelayStatusLine } from "./RelayStatusLine";
import { useRelayHealth } from "./relayHealth";

const TAGLINE = "Peer to peer comms system";

const LANDING_POINTS = [
  "End-to-end encrypted messaging",
  "Direct peer-to-peer — no servers store your data",
  "Your username + password generate your cryptographic identity",
  "Same credentials = same identity on any device",
];

/** "/setup": turns a username and a password into this installation's identity. */
export function CreateIdentityScreen() {
  const navigate = useNavigate();
  const relay = useRelayHealth();
  const [mode, setMode] = useState<"landing" | "form">("landing");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  if (mode === "landing") {
    return (
      <main className="screen">
        <section className="panel">
          <BrandHeader line={TAGLINE} />
          <ul className="points">
            {LANDING_POINTS.map((point) => (
              <li key={point}>{point}</li>
            ))}
          </ul>
          <button
            type="button"
            className="button button--primary"
            onClick={() => {
              setMode("form");
            }}
          >
            Enter
          </button>
        </section>
      </main>
    );
  }

  const input = { username, password, confirmation };
  const hint = passwordHint(password);

  const submit = async (event: FormEvent): Promise<void> => {
    event.preventDefault();
    const refusal = newIdentityError(input);
    if (refusal) {
      setError(refusal);
      return;
    }
    const trimmed = username.trim();
    setBusy(true);
    setError("");
    try {
      await identity.setupIdentity(trimmed, password, trimmed);
      void navigate("/");
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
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
        <BrandHeader line={TAGLINE} />
        <RelayStatusLine status={relay} />
        <input
          className="field"
          aria-label="Username"
          placeholder="Username"
          autoComplete="username"
          autoFocus
          maxLength={USERNAME_MAX_LENGTH}
          value={username}
          onChange={(event) => {
            setUsername(event.target.value);
          }}
        />
        <input
          className="field"
          type="password"
          aria-label="Password (min 8 characters)"
          placeholder="Password (min 8 characters)"
          autoComplete="new-password"
          value={password}
          onChange={(event) => {
            setPassword(event.target.value);
          }}
        />
        <input
          className="field"
          type="password"
          aria-label="Confirm password"
          placeholder="Confirm password"
          autoComplete="new-password"
          value={confirmation}
          onChange={(event) => {
            setConfirmation(event.target.value);
          }}
        />
        {hint && <p className="hint">{hint}</p>}
        {error && (
          <p className="error" role="alert">
            {error}
          </p>
        )}
        <button
          type="submit"
          className="button button--primary"
          disabled={!canCreateIdentity(input, busy)}
        >
          {busy ? "Deriving identity..." : "Create Identity"}
        </button>
        <p className="footnote">
          Your username and password derive your keypair. Remember them to recover your identity on
          any device.
        </p>
      </form>
    </main>
  );
}
