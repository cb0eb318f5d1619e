import type { ContactRecord } from "../../stores/contactStore";
import { Avatar } from "../common/Avatar";
import { useCopyConfirmation } from "../common/copyText";
import { presenceRole } from "../common/PresenceDot";
import { useAppSession, useNetwork } from "../app/appSession";
import { contactName } from "./sidebarModel";
import { PeerLabel, SectionHeader, SidebarRow, UnreadBadge } from "./sidebarRows";
import type { SidebarSelection } from "./sidebarSelection";

/** Accepted contacts with presence; a bot's row can share the bot's peer ID. */
export function ContactList(props: {
  contacts: readonly ContactRecord[];
  selection: SidebarSelection;
}) {
  const { session, messaging, stores } = useAppSession();
  const network = useNetwork();
  const [copiedBot, copy] = useCopyConfirmation();
  const { selection } = props;
  return (
    <section className="sidebar-section" aria-label="Contacts">
      <SectionHeader>contacts</SectionHeader>
      <ul className="sidebar-list">
        {props.contacts.map((contact) => {
          const id = contact.peerId;
          const unread = selection.unread(id);
          const presence = session.getPeerPresence(id);
          const bot = messaging.presence.isBot(id);
          return (
            <SidebarRow
              key={id}
              selected={selection.selectedId === id}
              onSelect={() => {
                selection.selectEntry(id);
              }}
              leading={<Avatar publicKey={id} size={24} presence={presenceRole(presence)} />}
              label={
                <PeerLabel
                  name={contactName(contact, network.peers, stores.messages)}
                  unread={unread}
                  bot={bot}
                  suffixes={presence === "online" ? [] : [` (${presence})`]}
                />
              }
              trailing={
                <>
                  {bot && (
                    <button
                      type="button"
                      className="row-button"
                      aria-label="Share bot ID"
                      title="Share bot ID"
                      onClick={() => {
                        copy(id, id);
                      }}
                    >
                      {copiedBot === id ? "Bot ID copied!" : "share"}
                    </button>
                  )}
                  <UnreadBadge count={unread} />
                </>
              }
            />
          );
        })}
      </ul>
    </section>
  );
}
