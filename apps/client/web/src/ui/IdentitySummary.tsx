import { useEffect, useState } from "react";
import { identity, type IdentityInfo } from "../native/identityCommands";

/**
 * The loaded identity: display name, peer ID and fingerprint. It holds the place of the main
 * screen, which comes with the network session.
 */
export function IdentitySummary() {
  const [info, setInfo] = useState<IdentityInfo | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    let mounted = true;
    identity.getIdentityInfo().then(
      (loaded) => {
        if (mounted) setInfo(loaded);
      },
      (failure: unknown) => {
        if (mounted) setError(failure instanceof Error ? failure.message : String(failure));
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <main className="screen">
      <section className="panel" aria-label="Identity">
        <header className="brand">
          <h1 className="brand__name">hushlane</h1>
        </header>
        {error && (
          <p className="error" role="alert">
            {error}
          </p>
        )}
        {info && (
          <dl className="identity">
            <dt>Display name</dt>
            <dd aria-label="Display name">{info.display_name ?? ""}</dd>
            <dt>Peer ID</dt>
            <dd aria-label="Peer ID">
              <code className="identity__key">{info.public_key}</code>
            </dd>
            <dt>Fingerprint</dt>
            <dd aria-label="Fingerprint">
              <code>{info.fingerprint}</code>
            </dd>
          </dl>
        )}
      </section>
    </main>
  );
}
