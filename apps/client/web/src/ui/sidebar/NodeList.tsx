import { Avatar } from "../common/Avatar";
import { PresenceDot, presenceRole, type PresenceRole } from "../common/PresenceDot";
import { useAppSession, useNetwork } from "../app/appSession";
import type { TopologyPeer } from "../../relay/relayMessages";
import { contactMark, nodeAddress, peersOnNode, type NodeEntry } from "./sidebarModel";
import { PeerLabel, SidebarRow, UnreadBadge } from "./sidebarRows";
import type { SidebarSelection } from "./sidebarSelection";
import { UserPlusIcon } from "../common/icons";

/** The relay nodes, each with the map's peers registered at it. */
export function NodeList(props: { nodes: readonly NodeEntry[]; selection: SidebarSelection }) {
  const network = useNetwork();
  const { nodes, selection } = props;
  return (
    <section className="sidebar-section" aria-label="Nodes">
      <ul className="sidebar-list">
        {nodes.map((node) => {
          const peers = peersOnNode(network.topology, node.url);
          const others = peers.filter((peer) => peer.peerId !== network.identity?.public_key);
          const role: PresenceRole = network.hopping
            ? "warning"
            : node.url === network.connectedServerUrl
              ? "success"
              : "neutral";
          return (
            <li key={node.url} className="sidebar-node">
              <ul className="sidebar-list">
                <SidebarRow
                  selected={selection.selectedNodeUrl === node.url}
                  onSelect={() => {
                    selection.selectNode(node.url);
                  }}
                  leading={<PresenceDot role={role} pulsing={network.hopping} />}
                  label={
                    <>
                      <span className="node-address">{nodeAddress(node.url)}</span>
                      {node.version !== undefined && (
                        <span className="peer-suffix"> (v{node.version})</span>
                      )}
                      <span className="node-count"> ({others.length}p)</span>
                    </>
                  }
                />
                {peers.map((peer) => (
                  <NodePeerRow key={peer.peerId} peer={peer} selection={selection} />
                ))}
              </ul>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function NodePeerRow({ peer, selection }: { peer: TopologyPeer; selection: SidebarSelection }) {
  const { session, messaging, stores } = useAppSession();
  const network = useNetwork();
  const own = peer.peerId === network.identity?.public_key;
  const name =
    network.peers.find((entry) => entry.peerId === peer.peerId)?.displayName ?? peer.displayName;
  const unread = selection.unread(peer.peerId);
  const version = own ? undefined : network.peerVersions.get(peer.peerId);
  const suffixes = [...(own ? [" (you)"] : []), ...(version ? [` (v${version})`] : [])];
  const mark = own ? "none" : contactMark(stores.contacts.getContact(peer.peerId));
  return (
    <SidebarRow
      indented
      selected={selection.selectedId === peer.peerId}
      onSelect={() => {
        selection.selectEntry(peer.peerId);
      }}
      leading={
        <Avatar
          publicKey={peer.peerId}
          size={24}
          presence={own ? "success" : presenceRole(session.getPeerPresence(peer.peerId))}
        />
      }
      label={
        <PeerLabel
          name={name}
          unread={unread}
          bot={messaging.presence.isBot(peer.peerId)}
          suffixes={suffixes}
        />
      }
      trailing={
        <>
          <UnreadBadge count={unread} />
          {mark === "requested" && <span className="requested-mark">requested</span>}
          {mark === "request-button" && (
            <button
              type="button"
              className="row-button"
              aria-label="Send contact request"
              title="Send contact request"
              onClick={() => {
                void messaging.sendContactRequest(peer.peerId);
              }}
            >
              <UserPlusIcon size={14} />
            </button>
          )}
        </>
      }
    />
  );
}
