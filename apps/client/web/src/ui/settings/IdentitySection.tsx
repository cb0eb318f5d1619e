import { useCopyConfirmation } from "../common/copyText";
import { useNetwork } from "../app/appSession";
import { SettingsSection } from "./SettingsSection";

/** The own fingerprint and peer ID (cut to the box's width), with a copy button. */
export function IdentitySection() {
  const { identity } = useNetwork();
  const [copied, copy] = useCopyConfirmation();
  if (!identity) return null;
  return (
    <SettingsSection title="Identity">
      <dl className="identity">
        <dt>Fingerprint</dt>
        <dd aria-label="Fingerprint">
          <code>{identity.fingerprint}</code>
        </dd>
        <dt>Peer ID</dt>
        <dd aria-label="Peer ID">
          <code className="settings-key" title={identity.public_key}>
            {identity.public_key}
          </code>
        </dd>
      </dl>
      <button
        type="button"
        className="action-button settings-gap"
        onClick={() => {
          copy(identity.public_key, "peer-id");
        }}
      >
        {copied === "peer-id" ? "Copied" : "Copy"}
      </button>
    </SettingsSection>
  );
}
