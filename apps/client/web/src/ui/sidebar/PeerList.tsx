import { Avatar } from "../common/Avatar";
import { presenceRole } from "../common/PresenceDot";
import { useAppSession, useNetwork } from "../app/appSession";
import { PeerLabel, SectionHeader, SidebarRow, UnreadBadge } from "./sidebarRows";
import type { SidebarSelection } from "./sidebarSelection";

/** The connected node's peers as one flat list, used while no relay node is known. */
export function PeerList(props: { selection: SidebarSelection; hasGroups: boolean }) {
  const { session, messaging } = useAppSession();
  const network = useNetwork();
  const { selection } = props;
  return (
    <section className="sidebar-section" aria-label="Peers">
      <SectionHeader>peers ({network.peers.length})</SectionHeader>
      {network.peers.length === 0 && !props.hasGroups && (
        <p className="sidebar-empty">No peers online</p>
      )}
      <ul className="sidebar-list">
        {network.peers.map((peer) => {
          const unread = selection.unread(peer.peerId);
          const version = network.peerVersions.get(peer.peerId);
          return (
            <SidebarRow
              key={peer.peerId}
              selected={selection.selectedId === peer.peerId}
              onSelect={() => {
                selection.selectEntry(peer.peerId);
              }}
              leading={
                <Avatar
                  publicKey={peer.peerId}
                  size={24}
                  presence={presenceRole(session.getPeerPresence(peer.peerId))}
                />
              }
              label={
                <PeerLabel
                  name={peer.displayName}
                  unread={unread}
                  bot={messaging.presence.isBot(peer.peerId)}
                  suffixes={version ? [` (v${version})`] : []}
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
