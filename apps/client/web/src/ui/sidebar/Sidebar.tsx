import { useCallback, useState } from "react";
import { useAppSession, useNetwork, useStoreVersions } from "../app/appSession";
import { AddContactDialog } from "./AddContactDialog";
import { ContactList } from "./ContactList";
import { ContactRequestList } from "./ContactRequestList";
import { GroupList } from "./GroupList";
import { groupCandidates, offersNewGroup } from "./newGroupRules";
import { NewGroupDialog } from "./NewGroupDialog";
import { NodeList } from "./NodeList";
import { PeerList } from "./PeerList";
import { RecentList } from "./RecentList";
import { listNodes, recentPeerIds } from "./sidebarModel";
import type { SidebarSelection } from "./sidebarSelection";
import { SidebarFooter } from "./SidebarFooter";
import { SidebarHeader } from "./SidebarHeader";
import { Welcome } from "./Welcome";
import "./sidebar.css";

export interface SidebarProps {
  /** A peer ID or a group ID. */
  selectedId: string | null;
  onSelectPeer: (id: string | null) => void;
  selectedNodeUrl: string | null;
  onSelectNode: (url: string | null) => void;
  settingsOpen: boolean;
  onToggleSettings: () => void;
  onCollapse: () => void;
}

/**
 * The index of the main screen: relay nodes with their peers (or the flat peer list), groups,
 * contact requests, contacts and recent conversations, with the identity footer. Redraws on every
 * change of the network state, the stores, the unread counts and the presence map.
 */
export function Sidebar(props: SidebarProps) {
  const { session, messaging, stores } = useAppSession();
  const network = useNetwork();
  useStoreVersions(
    stores.messages.unread.changes,
    stores.messages.changes,
    stores.groups.changes,
    stores.contacts.changes,
    messaging.presence.changes,
  );
  const [addingContact, setAddingContact] = useState(false);
  const [creatingGroup, setCreatingGroup] = useState(false);
  const { onSelectPeer, onSelectNode } = props;
  const closeDialog = useCallback(() => {
    setAddingContact(false);
  }, []);
  const closeNewGroup = useCallback(() => {
    setCreatingGroup(false);
  }, []);

  const selection: SidebarSelection = {
    selectedId: props.selectedId,
    selectedNodeUrl: props.selectedNodeUrl,
    selectEntry: (id) => {
      stores.messages.unread.clear(id);
      onSelectPeer(id);
      onSelectNode(null);
    },
    selectNode: (url) => {
      onSelectNode(url);
      onSelectPeer(null);
    },
    unread: (id) => stores.messages.unread.get(id),
  };

  const localPeerId = network.identity?.public_key ?? "";
  const nodes = listNodes(network.topology, session.serverList?.getKnownServers() ?? []);
  const groups = stores.groups.listGroups();
  const requests = stores.contacts.listIncomingRequests();
  const contacts = stores.contacts.listAcceptedContacts();
  const recent = recentPeerIds({
    partners: localPeerId === "" ? [] : stores.messages.listConversationPartners(localPeerId),
    localPeerId,
    topology: network.topology,
    acceptedIds: new Set(contacts.map((contact) => contact.peerId)),
    isGroup: (id) => stores.groups.isGroup(id),
    names: stores.messages,
  });
  const welcome =
    network.identity !== null &&
    (network.topology?.peers.length ?? 0) === 0 &&
    contacts.length === 0 &&
    requests.length === 0 &&
    recent.length === 0 &&
    groups.length === 0;

  return (
    <nav className="sidebar" aria-label="Sidebar">
      <SidebarHeader
        onAddContact={() => {
          setAddingContact(true);
        }}
        onCollapse={props.onCollapse}
      />
      <div className="sidebar__scroll">
        {nodes.length > 0 ? (
          <NodeList nodes={nodes} selection={selection} />
        ) : (
          <PeerList selection={selection} hasGroups={groups.length > 0} />
        )}
        {offersNewGroup(network.peers) && (
          <button
            type="button"
            className="new-group-button"
            onClick={() => {
              setCreatingGroup(true);
            }}
          >
            + new group
          </button>
        )}
        {groups.length > 0 && <GroupList groups={groups} selection={selection} />}
        {requests.length > 0 && <ContactRequestList requests={requests} />}
        {contacts.length > 0 && <ContactList contacts={contacts} selection={selection} />}
        {recent.length > 0 && <RecentList peerIds={recent} selection={selection} />}
        {welcome && <Welcome peerId={localPeerId} />}
      </div>
      {network.identity && (
        <SidebarFooter
          identity={network.identity}
          settingsOpen={props.settingsOpen}
          onToggleSettings={props.onToggleSettings}
        />
      )}
      {addingContact && (
        <AddContactDialog
          onSend={(peerId) => {
            void messaging.sendContactRequest(peerId);
          }}
          onClose={closeDialog}
        />
      )}
      {creatingGroup && (
        <NewGroupDialog
          candidates={groupCandidates(network.peers, localPeerId)}
          onCreate={(name, peerIds) => messaging.createGroup(name, peerIds)}
          onClose={closeNewGroup}
        />
      )}
    </nav>
  );
}
