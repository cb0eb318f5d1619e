import type { ContactRecord } from "../../stores/contactStore";
import { Avatar } from "../common/Avatar";
import { useAppSession } from "../app/appSession";
import { SectionHeader, SidebarRow } from "./sidebarRows";

/** Pending incoming contact requests, each with "accept" and "decline"; the rows do not select. */
export function ContactRequestList({ requests }: { requests: readonly ContactRecord[] }) {
  const { messaging, stores } = useAppSession();
  return (
    <section className="sidebar-section" aria-label="Contact requests">
      <SectionHeader tone="warning">contact requests</SectionHeader>
      <ul className="sidebar-list">
        {requests.map((request) => (
          <SidebarRow
            key={request.peerId}
            leading={<Avatar publicKey={request.peerId} size={24} />}
            label={
              <span className="peer-name">
                {request.displayName !== ""
                  ? request.displayName
                  : stores.messages.displayNameOrUnknown(request.peerId)}
              </span>
            }
            trailing={
              <>
                <button
                  type="button"
                  className="row-button row-button--success"
                  onClick={() => {
                    void messaging.respondToContactRequest(request.peerId, true);
                  }}
                >
                  accept
                </button>
                <button
                  type="button"
                  className="row-button row-button--danger"
                  onClick={() => {
                    void messaging.respondToContactRequest(request.peerId, false);
                  }}
                >
                  decline
                </button>
              </>
            }
          />
        ))}
      </ul>
    </section>
  );
}
