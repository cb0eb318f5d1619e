#pragma once
// The node's centre: verified client sessions, linked nodes, the peer directory and the
// network map. Routes signals, announces presence to clients and to linked nodes, and answers
// the health counters. Runs on the node's single I/O thread; nothing here locks.

#include <memory>
#include <string>
#include <unordered_map>

#include "client_message.h"
#include "config.h"
#include "federation_message.h"
#include "net.h"
#include "network_map.h"
#include "peer_directory.h"

namespace hushlane::relay {

class ClientSession;
class Cluster;
class FederationLink;

class Hub {
 public:
  Hub(asio::io_context& io, const Config& config, std::string public_url);

  const std::string& public_url() const { return public_url_; }
  const Config& config() const { return config_; }
  SessionId next_session_id() { return next_session_++; }

  // Client sessions.
  // A session proved its identity: it gets ice-servers, peer-list and network-map; others
  // learn of it. An older connection of the same device is replaced.
  void on_verified(const std::shared_ptr<ClientSession>& session);
  // A verified session ended or is closing (idempotent).
  void on_session_gone(SessionId id);
  // Delivers to every verified connection of the target except the sender, here and on
  // linked nodes. Fails when the target is nowhere reachable.
  Status route_signal(const ClientSession& from, const SignalMessage& signal);
  void on_geo(const ClientSession& session);

  // Federation links.
  // An authenticated link to the node named `remote_url`. Fails for a link to this node
  // itself and for a duplicate that loses to the link already up.
  Result<NodeId> on_link_ready(const std::shared_ptr<FederationLink>& link,
                               const std::string& remote_url, bool we_dialed);
  void on_link_gone(NodeId node, const FederationLink* link);
  void on_node_info(NodeId node, const FedNodeInfo& info);
  Status on_peers_add(NodeId node, const FedPeersAdd& message);
  void on_peers_remove(NodeId node, const FedPeersRemove& message);
  void on_remote_signal(NodeId node, const FedSignal& signal);
  bool linked_to(const std::string& node_url) const;

  // Cluster members: other nodes on the same Redis, as the cluster reports them. Their peers
  // are listed, routed to and drawn on the map like a linked node's.
  void attach_cluster(Cluster* cluster) { cluster_ = cluster; }
  NodeId allocate_node_id() { return next_node_++; }
  // The member's whole peer set as read from Redis (replaces what was known).
  void on_member_snapshot(NodeId node, const std::vector<RemotePeer>& peers);
  void on_member_peers(NodeId node, const std::vector<RemotePeer>& added,
                       const std::vector<std::string>& removed);
  void on_member_gone(NodeId node);
  // A member's URL or location changed.
  void on_member_info() { map_.changed(); }

  // Health counters: this node plus linked nodes and cluster members; distinct peers reachable.
  std::size_t node_count() const;
  std::size_t peer_count() const { return directory_.identity_count(); }
  const PeerDirectory& directory() const { return directory_; }

  // Stops map broadcasts and refuses new sessions and links (the node closes the sockets).
  void shutdown();

 private:
  struct Link {
    std::string url;
    bool we_dialed = false;
    std::optional<GeoPoint> geo;
    std::string version;
    std::shared_ptr<FederationLink> link;
  };

  void remove_session(SessionId id);
  void drop_link(NodeId node);
  void deliver(const PresenceChange& change);
  void publish_local(const std::string& peer_id);
  void sync_link(FederationLink& link);
  bool knows_node(NodeId node) const;
  void send_to_links(const Frame& frame);
  Frame build_map() const;
  // Sends the map to every verified session, a slice per turn of the event loop.
  std::size_t broadcast(const Frame& frame);
  void send_map_slice();

  const Config& config_;
  std::string public_url_;
  Frame ice_servers_;
  Cluster* cluster_ = nullptr;
  PeerDirectory directory_;
  NetworkMap map_;
  SessionId next_session_ = 1;
  NodeId next_node_ = 1;
  bool shutting_down_ = false;
  std::unordered_map<SessionId, std::shared_ptr<ClientSession>> sessions_;
  std::unordered_map<NodeId, Link> links_;
  std::unordered_map<std::string, NodeId> by_url_;
  asio::io_context& io_;
  // The broadcast in progress: its frame and the sessions still to get it.
  Frame map_frame_;
  std::vector<SessionId> map_recipients_;
  bool map_slice_posted_ = false;
};

}  // namespace hushlane::relay
