/*
 * Hub is the relay's central router: it holds verified client sessions, federation links and an
 * optional cluster, and keeps the peer directory in step with them. Presence changes follow one
 * path. The directory returns a PresenceChange, and deliver sends peer-joined and peer-left frames
 * to the named local sessions. publish_local then tells links and the cluster about local peers,
 * and map_.changed() asks for a new network map. Maps reach sessions through broadcast and
 * send_map_slice, spread over event-loop turns. Signals go to local sessions directly and to
 * remote nodes through their link or the cluster.
 */
#include "hub.h"

#include <unordered_set>

#include "client_session.h"
#include "cluster.h"
#include "federation_link.h"
#include "log.h"
#include "wire_limits.h"

namespace hushlane::relay {

namespace {
// Sessions sent the network map per turn of the event loop: a broadcast to thousands of clients
// is spread over many turns, so signals queued meanwhile wait for one slice, not for all.
constexpr std::size_t kMapSliceSessions = 64;
}  // namespace

// map_ is given callbacks into this Hub, build_map and broadcast, so the map is built from and
// sent through the Hub's own state.
Hub::Hub(asio::io_context& io, const Config& config, std::string public_url)
    : config_(config),
      public_url_(std::move(public_url)),
      ice_servers_(ice_servers_frame(config.ice_servers)),
      directory_(config.limits.max_listed_peers),
      map_(
          io, config.limits, [this] { return build_map(); },
          [this](const Frame& frame) { return broadcast(frame); }),
      io_(io) {}

void Hub::on_verified(const std::shared_ptr<ClientSession>& session) {
  if (shutting_down_) {
    session->close(websocket::close_code::going_away, "relay shutting down");
    return;
  }
  sessions_[session->id()] = session;
  // With a TURN secret, each session gets its own ICE servers frame, built for its peer ID and the
  // current time. Otherwise all sessions share the frame built once in the constructor.
  if (config_.turn.secret) {
    session->send(ice_servers_frame(ice_servers_with_turn(
        config_.ice_servers, config_.turn, session->peer_id(), std::chrono::system_clock::now())));
  } else {
    session->send(ice_servers_);
  }
  // The peer-list frame is filled through list_entry by the directory calls below, so it can only
  // be sent after them. kMaxFrameChars and kMaxListEntries bound it.
  BoundedArray list(R"({"type":"peer-list","peers":)", "}", kMaxFrameChars, kMaxListEntries);
  auto list_entry = [&](const ListedPeer& entry) { return list.add_text(entry.text); };
  PeerCard card{session->peer_id(), session->display_name()};

  // The same device connecting again: its older connection is stale and gives way, without
  // the identity appearing to leave and come back.
  std::shared_ptr<ClientSession> stale;
  // A session counts as stale only when it has the same peer ID and the same device ID; the first
  // match is taken.
  for (SessionId older : directory_.local_sessions(session->peer_id())) {
    auto found = sessions_.find(older);
    if (found != sessions_.end() && found->second->device_id() == session->device_id()) {
      stale = found->second;
      break;
    }
  }
  PresenceChange change;
  // On the replace path change stays empty, so no peer-joined or peer-left goes out. The stale
  // session leaves sessions_ before it is closed, so its later on_session_gone finds nothing to
  // remove.
  if (stale) {
    sessions_.erase(stale->id());
    directory_.replace_local(stale->id(), session->id(), card, session->geo(), list_entry);
    stale->send_error("replaced by a newer connection from the same device");
    stale->close(websocket::close_code::policy_error, "replaced by a newer connection");
  } else {
    change = directory_.add_local(session->id(), card, session->geo(), list_entry);
  }
  // The new session gets its peer list first. Then presence notices go out, links and cluster hear
  // of the peer, and last the session gets the most recent map.
  session->send(make_frame(std::move(list).finish()));
  deliver(change);
  publish_local(session->peer_id());
  map_.changed();
  session->send(map_.recent());
  log::debug("verified " + log::peer8(session->peer_id()) + " (device " + session->device_id() +
             ")");
}

// Acts only for registered sessions, so a session that was replaced or never verified changes
// nothing.
void Hub::on_session_gone(SessionId id) {
  if (sessions_.count(id)) remove_session(id);
}

void Hub::remove_session(SessionId id) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  std::string peer_id = found->second->peer_id();
  sessions_.erase(found);
  deliver(directory_.remove_local(id));
  publish_local(peer_id);
  map_.changed();
}

Status Hub::route_signal(const ClientSession& from, const SignalMessage& signal) {
  // Reachability first: a signal to nobody (the common flood) costs a lookup, not a frame.
  std::vector<SessionId> local = directory_.local_sessions(signal.target_peer_id);
  // Only the sender's own session is removed. Other sessions under the same peer ID still receive
  // the signal, but signalling with no other route fails as not online.
  std::erase(local, from.id());
  std::vector<NodeId> nodes = directory_.remote_nodes(signal.target_peer_id);
  if (local.empty() && nodes.empty()) return fail("peer is not online");
  Frame frame = signal_frame(from.peer_id(), signal.payload);
  // A null frame means signal_frame refused it as too large, and nothing is sent.
  if (!frame) return fail("signal too large");
  std::size_t delivered = 0;
  for (SessionId id : local) {
    auto found = sessions_.find(id);
    if (found == sessions_.end()) continue;
    found->second->send(frame);
    ++delivered;
  }
  // Each remote node is reached through a direct link if one exists, otherwise through the
  // cluster. delivered counts hand-offs, so it stays 0 only when no route took the frame.
  if (!nodes.empty()) {
    Frame forwarded = fed_signal_frame(from.peer_id(), signal.target_peer_id, signal.payload);
    for (NodeId node : nodes) {
      if (auto link = links_.find(node); link != links_.end()) {
        link->second.link->send(forwarded);
        ++delivered;
      } else if (cluster_ && cluster_->send_signal(node, forwarded)) {
        ++delivered;
      }
    }
  }
  if (delivered == 0) return fail("peer is not online");
  return {};
}

void Hub::on_geo(const ClientSession& session) {
  // Ignored for a session that is not registered, and for one without a location.
  if (!sessions_.count(session.id()) || !session.geo()) return;
  directory_.set_local_geo(session.id(), *session.geo());
  publish_local(session.peer_id());
  map_.changed();
}

void Hub::deliver(const PresenceChange& change) {
  for (const auto& notice : change.joined) {
    Frame frame = peer_joined_frame(notice.card);
    for (SessionId id : notice.recipients) {
      if (auto found = sessions_.find(id); found != sessions_.end()) found->second->send(frame);
    }
  }
  for (const auto& notice : change.left) {
    Frame frame = peer_left_frame(notice.card.peer_id);
    for (SessionId id : notice.recipients) {
      if (auto found = sessions_.find(id); found != sessions_.end()) found->second->send(frame);
    }
  }
}

void Hub::publish_local(const std::string& peer_id) {
  // Nothing is published without links or a cluster. A peer with no local entry left is announced
  // as removed; otherwise its current card and geo go out as an add, which also serves as an
  // update.
  if (links_.empty() && !cluster_) return;
  auto entry = directory_.local_entry(peer_id);
  if (cluster_) {
    std::optional<RemotePeer> card;
    if (entry) card = RemotePeer{entry->first, entry->second};
    cluster_->local_changed(peer_id, std::move(card));
  }
  if (links_.empty()) return;
  if (entry) {
    send_to_links(fed_peers_add_frame({RemotePeer{entry->first, entry->second}}));
  } else {
    send_to_links(fed_peers_remove_frame({peer_id}));
  }
}

void Hub::send_to_links(const Frame& frame) {
  for (auto& [id, link] : links_) link.link->send(frame);
}

void Hub::sync_link(FederationLink& link) {
  // node-info goes first, then all local peers in batches of kMaxPeersPerBatch; for example, 1200
  // peers give batches of 500, 500 and 200.
  link.send(fed_node_info_frame(config_.geo, HUSHLANE_RELAY_VERSION));
  std::vector<RemotePeer> batch;
  directory_.for_each_local([&](const PeerCard& card, const std::optional<GeoPoint>& geo) {
    batch.push_back(RemotePeer{card, geo});
    if (batch.size() == kMaxPeersPerBatch) {
      link.send(fed_peers_add_frame(batch));
      batch.clear();
    }
    return true;
  });
  if (!batch.empty()) link.send(fed_peers_add_frame(batch));
}

Result<NodeId> Hub::on_link_ready(const std::shared_ptr<FederationLink>& link,
                                  const std::string& remote_url, bool we_dialed) {
  if (shutting_down_) return fail("relay shutting down");
  if (remote_url == public_url_) return fail("link to this node itself");
  if (auto existing = by_url_.find(remote_url); existing != by_url_.end()) {
    // Two links between the same nodes: both sides keep the one dialled by the node with the
    // smaller URL, so they agree without talking about it.
    const std::string& preferred_dialer = std::min(public_url_, remote_url);
    auto dialer = [&](bool dialed) { return dialed ? public_url_ : remote_url; };
    Link& current = links_.at(existing->second);
    // Example: this node A and remote B with A < B, so A is the preferred dialer. If the current
    // link was dialled by A and the new one by B, the new one fails as a duplicate. Otherwise the
    // current link is dropped and closed, and the new one is registered. Both nodes reach the same
    // choice from the same two URLs.
    if (dialer(current.we_dialed) == preferred_dialer && dialer(we_dialed) != preferred_dialer) {
      return fail("duplicate link");
    }
    auto replaced = current.link;
    // drop_link runs before close, so the old link's later on_link_gone no longer finds its entry
    // and does nothing.
    drop_link(existing->second);
    replaced->close("replaced by a newer link");
  }
  // Each accepted link gets a fresh ID from next_node_, and sync_link sends it this node's info
  // and local peers at once.
  NodeId id = next_node_++;
  links_[id] = Link{remote_url, we_dialed, std::nullopt, "", link};
  by_url_[remote_url] = id;
  sync_link(*link);
  map_.changed();
  log::info("federation link up with " + remote_url);
  return id;
}

void Hub::on_link_gone(NodeId node, const FederationLink* link) {
  auto found = links_.find(node);
  // Acts only when the registered link for this ID is the caller, so a link that was replaced
  // finds nothing to drop.
  if (found == links_.end() || found->second.link.get() != link) return;
  log::info("federation link down with " + found->second.url);
  drop_link(node);
}

void Hub::drop_link(NodeId node) {
  auto found = links_.find(node);
  if (found == links_.end()) return;
  by_url_.erase(found->second.url);
  links_.erase(found);
  // Every peer the node announced leaves the directory, and local sessions are told they left.
  deliver(directory_.remove_node(node));
  map_.changed();
}

void Hub::on_node_info(NodeId node, const FedNodeInfo& info) {
  auto found = links_.find(node);
  if (found == links_.end()) return;
  found->second.geo = info.geo;
  found->second.version = info.version;
  map_.changed();
}

Status Hub::on_peers_add(NodeId node, const FedPeersAdd& message) {
  if (!links_.count(node)) return {};
  // The cap counts the peers already held for this node plus the whole batch, even if some entries
  // only update known peers. For example, with 900 held, a 200-peer batch and a cap of 1000, the
  // check fails and none of the batch is applied.
  if (directory_.remote_peer_count(node) + message.peers.size() > config_.limits.max_remote_peers) {
    return fail("linked node announced more peers than allowed");
  }
  for (const RemotePeer& peer : message.peers) {
    deliver(directory_.upsert_remote(node, peer.card, peer.geo));
  }
  map_.changed();
  return {};
}

void Hub::on_peers_remove(NodeId node, const FedPeersRemove& message) {
  if (!links_.count(node)) return;
  for (const std::string& peer_id : message.peer_ids) {
    deliver(directory_.remove_remote(node, peer_id));
  }
  map_.changed();
}

void Hub::on_remote_signal(NodeId node, const FedSignal& signal) {
  // A linked node or member may only speak for peers it announced as its own.
  if (!knows_node(node) || !directory_.hosts_remote(node, signal.from_peer_id)) {
    log::debug("dropping federated signal from an unannounced peer");
    return;
  }
  Frame frame = signal_frame(signal.from_peer_id, signal.payload);
  if (!frame) return;
  for (SessionId id : directory_.local_sessions(signal.target_peer_id)) {
    if (auto found = sessions_.find(id); found != sessions_.end()) found->second->send(frame);
  }
}

bool Hub::linked_to(const std::string& node_url) const { return by_url_.count(node_url) > 0; }

bool Hub::knows_node(NodeId node) const {
  return links_.count(node) > 0 || (cluster_ && cluster_->is_member(node));
}

std::size_t Hub::node_count() const {
  // Counts this node itself plus every link and cluster member.
  return 1 + links_.size() + (cluster_ ? cluster_->members().size() : 0);
}

void Hub::on_member_snapshot(NodeId node, const std::vector<RemotePeer>& peers) {
  // A snapshot replaces the member's whole peer set. Peers held but missing from it are collected
  // as removed, then every peer in it is upserted. kept holds views into peers, which outlives it.
  std::unordered_set<std::string_view> kept;
  for (const RemotePeer& peer : peers) kept.insert(peer.card.peer_id);
  std::vector<std::string> gone;
  directory_.for_each_remote(node, [&](const PeerCard& card, const std::optional<GeoPoint>&) {
    if (!kept.count(card.peer_id)) gone.push_back(card.peer_id);
    return true;
  });
  on_member_peers(node, peers, gone);
}

void Hub::on_member_peers(NodeId node, const std::vector<RemotePeer>& added,
                          const std::vector<std::string>& removed) {
  // Removals are applied before additions.
  for (const std::string& peer_id : removed) deliver(directory_.remove_remote(node, peer_id));
  for (const RemotePeer& peer : added) deliver(directory_.upsert_remote(node, peer.card, peer.geo));
  map_.changed();
}

void Hub::on_member_gone(NodeId node) {
  deliver(directory_.remove_node(node));
  map_.changed();
}

Frame Hub::build_map() const {
  // This node is listed with ID 0. The others are sorted by URL, so the map's order does not
  // depend on hash-map iteration.
  NodeSummary self{0, public_url_, config_.geo, HUSHLANE_RELAY_VERSION,
                   directory_.local_identity_count()};
  std::vector<NodeSummary> linked;
  for (const auto& [id, link] : links_) {
    linked.push_back(
        NodeSummary{id, link.url, link.geo, link.version, directory_.remote_peer_count(id)});
  }
  if (cluster_) {
    for (NodeSummary member : cluster_->members()) {
      member.peer_count = directory_.remote_peer_count(member.id);
      linked.push_back(std::move(member));
    }
  }
  std::sort(linked.begin(), linked.end(),
            [](const NodeSummary& a, const NodeSummary& b) { return a.url < b.url; });
  return build_network_map(self, linked, directory_, config_.limits.max_listed_peers);
}

std::size_t Hub::broadcast(const Frame& frame) {
  // A newer map replaces one still going out: every session gets the newer one.
  map_frame_ = frame;
  map_recipients_.clear();
  map_recipients_.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) map_recipients_.push_back(id);
  // Only one slice is pending at a time. An already posted slice picks up the new frame and
  // recipient list.
  if (!map_slice_posted_) send_map_slice();
  return map_recipients_.size();
}

void Hub::send_map_slice() {
  map_slice_posted_ = false;
  if (shutting_down_) return;
  for (std::size_t i = 0; i < kMapSliceSessions && !map_recipients_.empty(); ++i) {
    // Each recipient is looked up again, so sessions closed since the broadcast are skipped. For
    // example, 200 recipients take slices of 64, 64, 64 and 8 over four turns.
    auto found = sessions_.find(map_recipients_.back());
    map_recipients_.pop_back();
    if (found != sessions_.end()) found->second->send(map_frame_);
  }
  if (map_recipients_.empty()) {
    // The frame is released once the last slice is out.
    map_frame_ = nullptr;
    return;
  }
  map_slice_posted_ = true;
  asio::post(io_, [this] { send_map_slice(); });
}

void Hub::shutdown() {
  // From here on, new sessions and links are refused, and a pending map slice stops on its next
  // turn.
  shutting_down_ = true;
  map_.stop();
}

}  // namespace hushlane::relay
