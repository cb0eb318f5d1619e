import { Avatar } from "../common/Avatar";
import { useAppSession } from "../app/appSession";
import { PeerLabel, SectionHeader, SidebarRow, UnreadBadge } from "./sidebarRows";
import type { SidebarSelection } from "./sidebarSelection";

/** Recent conversations with peers that are neither on the network map nor contacts. */
export function RecentList(props: { peerIds: readonly string[]; selection: SidebarSelection }) {
  const { messaging, stores } = useAppSession();
  const { selection } = props;
  return (
    <section className="sidebar-section" aria-label="Recent">
      <SectionHeader>recent</SectionHeader>
      <ul className="sidebar-list">
        {props.peerIds.map((id) => {
          const unread = selection.unread(id);
          return (
            <SidebarRow
              key={id}
              selected={selection.selectedId === id}
              onSelect={() => {
                selection.selectEntry(id);
              }}
              leading={<Avatar publicKey={id} size={24} presence="neutral" />}
              label={
                <PeerLabel
                  name={stores.messages.displayNameOrUnknown(id)}
                  unread={unread}
                  bot={messaging.presence.isBot(id)}
                  suffixes={[" (offline)"]}
                />
              }
              trailing={<UnreadBadge count={unread} />}
            />
          );
        })}
      </ul>
    </section>
  );
}
