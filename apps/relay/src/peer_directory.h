#pragma once
// Registry of verified peers reachable through this node: identities with their local
// connections (devices) and the linked nodes that host them, plus, per local connection, the
// set of peers it has been told about. Pure bookkeeping; the hub turns the returned notices
// into messages.
//
// Presence is per identity and per viewer: a connection learns `peer-joined` for an identity
// when it becomes visible to it (some device other than the connection itself, here or on a
// linked node) and `peer-left` when none remains. Each connection is told about at most
// `view_limit` identities.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geo.h"
#include "relay_message.h"

namespace hushlane::relay {

using SessionId = std::uint64_t;
using NodeId = std::uint64_t;

// One card announced to many connections.
struct PresenceNotice {
  PeerCard card;
  std::vector<SessionId> recipients;
};

// A peer offered for a new connection's peer-list: its card, and the card as compact JSON
// text, made once per identity rather than once per list it appears in.
struct ListedPeer {
  const PeerCard& card;
  std::string_view text;
};
using ListEntry = std::function<bool(const ListedPeer&)>;

struct PresenceChange {
  std::vector<PresenceNotice> joined;
  std::vector<PresenceNotice> left;
  bool first_local = false;  // the identity gained its first device on this node
  bool last_local = false;   // the identity lost its last device on this node
};

class PeerDirectory {
 public:
  explicit PeerDirectory(std::size_t view_limit) : view_limit_(view_limit) {}

  // A connection proved its identity. `list_entry` is offered, in order (this node's peers
  // first, then linked nodes'), the peers the connection may be told about, and returns false
  // when the peer-list has no more room.
  PresenceChange add_local(SessionId session, const PeerCard& card, std::optional<GeoPoint> geo,
                           const ListEntry& list_entry);
  PresenceChange remove_local(SessionId session);
  // A device reconnected: `fresh` takes the place of `stale` (same identity) without anyone
  // seeing the identity leave and come back. `list_entry` is used as in add_local.
  void replace_local(SessionId stale, SessionId fresh, const PeerCard& card,
                     std::optional<GeoPoint> geo, const ListEntry& list_entry);
  void set_local_geo(SessionId session, GeoPoint geo);

  // A linked node announced a peer (again: name and location are updated).
  PresenceChange upsert_remote(NodeId node, const PeerCard& card, std::optional<GeoPoint> geo);
  PresenceChange remove_remote(NodeId node, std::string_view peer_id);
  PresenceChange remove_node(NodeId node);

  // Verified connections of a peer, oldest first.
  std::vector<SessionId> local_sessions(std::string_view peer_id) const;
  std::vector<NodeId> remote_nodes(std::string_view peer_id) const;
  bool hosts_remote(NodeId node, std::string_view peer_id) const;
  // The card and newest location of a peer with a device here; none when it has none.
  std::optional<std::pair<PeerCard, std::optional<GeoPoint>>> local_entry(
      std::string_view peer_id) const;

  std::size_t identity_count() const { return identities_.size(); }
  std::size_t remote_peer_count(NodeId node) const;
  std::size_t local_identity_count() const { return local_identities_; }
  // The peers `session` has been told about and not since told left (for tests and checks).
  std::vector<std::string> view_of(SessionId session) const;

  // Identities with a device here, in order of arrival; the location is the newest device's.
  // The visitor returns false to stop.
  void for_each_local(
      const std::function<bool(const PeerCard&, const std::optional<GeoPoint>&)>& visit) const;
  void for_each_remote(
      NodeId node,
      const std::function<bool(const PeerCard&, const std::optional<GeoPoint>&)>& visit) const;

 private:
  struct Identity {
    std::uint64_t seq = 0;
    PeerCard card;
    std::string card_text;  // peer_card_text(card)
    std::vector<SessionId> local;
    std::vector<NodeId> remote;
  };
  struct LocalSession {
    std::uint64_t identity = 0;
    std::optional<GeoPoint> geo;
    std::vector<std::uint64_t> view;  // identity seqs, sorted
  };
  struct RemotePeer {
    std::uint64_t identity = 0;
    std::optional<GeoPoint> geo;
  };

  Identity& identity_for(const PeerCard& card);
  void build_view(SessionId session, LocalSession& entry, const ListEntry& list_entry);
  // Keeps `open_views_` in step with the size of the session's view.
  void track_room(SessionId session, const LocalSession& entry);
  bool visible_to(const Identity& identity, SessionId viewer) const;
  std::vector<SessionId> announce(Identity& identity, SessionId skip);
  std::vector<SessionId> retract(const Identity& identity);
  void forget_if_unreachable(std::uint64_t seq);

  std::size_t view_limit_;
  std::uint64_t next_seq_ = 1;
  std::size_t local_identities_ = 0;
  std::map<std::uint64_t, Identity> identities_;
  std::unordered_map<std::string, std::uint64_t> by_peer_id_;
  std::unordered_map<SessionId, LocalSession> sessions_;
  // Sessions whose view has room: only they can be told of a newcomer, so a join costs a pass
  // over these rather than over every session (after a reconnect storm most views are full).
  std::unordered_set<SessionId> open_views_;
  std::unordered_map<NodeId, std::map<std::string, RemotePeer, std::less<>>> remote_;
};

}  // namespace hushlane::relay
