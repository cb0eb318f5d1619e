/*
 * Keeps identities in an ordered map keyed by an increasing seq, so iterating them follows order
 * of arrival. by_peer_id_ maps each peer id to its seq, and sessions_ holds each local
 * connection's sorted view of the seqs it has been told about. Joins (add_local, upsert_remote) go
 * through identity_for and then announce, which extends only the views listed in open_views_.
 * Leaves go through retract, which scans every session, and then forget_if_unreachable drops an
 * identity that has no device and no hosting node left. build_view fills a new session's view and
 * track_room keeps open_views_ in step with it; results come back as PresenceChange notices and
 * nothing is sent from here.
 */
#include "peer_directory.h"

#include <algorithm>

namespace hushlane::relay {
namespace {
// Requires ascending order, which every view keeps.
bool contains(const std::vector<std::uint64_t>& sorted, std::uint64_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}
void insert_sorted(std::vector<std::uint64_t>& sorted, std::uint64_t value) {
  // lower_bound keeps the vector ascending; a value already present would be stored twice, so
  // callers check contains first.
  sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), value), value);
}
template <typename T>
void erase_value(std::vector<T>& values, T value) {
  // Removes every copy of the value, not just the first.
  values.erase(std::remove(values.begin(), values.end(), value), values.end());
}
}  // namespace

// Finds or creates the identity for card.peer_id. A known identity keeps its stored card while the
// display name is unchanged; otherwise the card and its cached text are replaced. New identities
// take the next seq, so a seq is never reused, even after its identity is forgotten.
PeerDirectory::Identity& PeerDirectory::identity_for(const PeerCard& card) {
  auto found = by_peer_id_.find(card.peer_id);
  Identity* identity = nullptr;
  if (found != by_peer_id_.end()) {
    identity = &identities_.at(found->second);
    // Only display_name is compared, so other changes in an otherwise identical card are not
    // stored.
    if (identity->card.display_name == card.display_name) return *identity;
  } else {
    std::uint64_t seq = next_seq_++;
    identity = &identities_[seq];
    identity->seq = seq;
    by_peer_id_.emplace(card.peer_id, seq);
  }
  identity->card = card;
  // Recomputed only when the card changes, so build_view can hand the same text to every
  // peer-list.
  identity->card_text = peer_card_text(card);
  return *identity;
}

// Any hosting node makes the identity visible to every viewer, but a local device counts only if
// it is not the viewer itself. For example, an identity with local {7} and no remote is hidden
// from session 7 and visible to session 8.
bool PeerDirectory::visible_to(const Identity& identity, SessionId viewer) const {
  if (!identity.remote.empty()) return true;
  for (SessionId session : identity.local) {
    if (session != viewer) return true;
  }
  return false;
}

std::vector<SessionId> PeerDirectory::announce(Identity& identity, SessionId skip) {
  std::vector<SessionId> recipients;
  std::vector<SessionId> filled;
  for (SessionId id : open_views_) {
    LocalSession& session = sessions_.at(id);
    // skip is the joining session itself; upsert_remote passes 0. Sessions that already list the
    // identity are skipped, so a second device does not announce it twice.
    if (id == skip || contains(session.view, identity.seq) || !visible_to(identity, id)) continue;
    insert_sorted(session.view, identity.seq);
    recipients.push_back(id);
    // Full views are collected and erased after the loop, because erasing from open_views_ while
    // iterating it would invalidate the loop's iterator.
    if (session.view.size() >= view_limit_) filled.push_back(id);
  }
  for (SessionId id : filled) open_views_.erase(id);
  return recipients;
}

void PeerDirectory::track_room(SessionId session, const LocalSession& entry) {
  if (entry.view.size() < view_limit_) {
    open_views_.insert(session);
  } else {
    open_views_.erase(session);
  }
}

// Unlike announce, this visits every session, because a full view may still hold the identity.
// Removing an entry leaves room, so each affected session goes back into open_views_.
std::vector<SessionId> PeerDirectory::retract(const Identity& identity) {
  std::vector<SessionId> recipients;
  for (auto& [id, session] : sessions_) {
    auto it = std::lower_bound(session.view.begin(), session.view.end(), identity.seq);
    // Sessions that still see the identity through another device or node keep it in their view.
    if (it == session.view.end() || *it != identity.seq || visible_to(identity, id)) continue;
    session.view.erase(it);
    open_views_.insert(id);
    recipients.push_back(id);
  }
  return recipients;
}

void PeerDirectory::forget_if_unreachable(std::uint64_t seq) {
  auto it = identities_.find(seq);
  // Kept while any local device or hosting node still refers to it.
  if (it == identities_.end() || !it->second.local.empty() || !it->second.remote.empty()) return;
  by_peer_id_.erase(it->second.card.peer_id);
  identities_.erase(it);
}

void PeerDirectory::build_view(SessionId session, LocalSession& entry,
                               const ListEntry& list_entry) {
  // This node's peers first, then those reachable only through linked nodes.
  entry.view.clear();
  // Pass 0 offers identities with a local device other than this session; pass 1 offers those with
  // no such device but at least one hosting node. Within each pass the order is seq order. When
  // list_entry returns false, pass is set to 2 to end both loops, and the refused peer is left out
  // of the view.
  for (int pass = 0; pass < 2 && entry.view.size() < view_limit_; ++pass) {
    for (const auto& [seq, other] : identities_) {
      if (entry.view.size() >= view_limit_) break;
      // Excludes the session itself, so a connection sees its own identity only through another
      // device here (pass 0) or, failing that, a hosting node (pass 1).
      bool here = std::any_of(other.local.begin(), other.local.end(),
                              [&](SessionId s) { return s != session; });
      bool listed = pass == 0 ? here : (!here && !other.remote.empty());
      if (!listed) continue;
      if (!list_entry(ListedPeer{other.card, other.card_text})) {
        pass = 2;
        break;
      }
      entry.view.push_back(seq);
    }
  }
  // Entries are pushed in pass order and sorted afterwards, so the binary searches in contains and
  // retract work.
  std::sort(entry.view.begin(), entry.view.end());
  track_room(session, entry);
}

// No announce or retract happens, and local_identities_ is unchanged, because the identity never
// loses a device. The stale session's view is discarded and fresh gets a new one. If stale is
// unknown, nothing happens and fresh is not registered.
void PeerDirectory::replace_local(SessionId stale, SessionId fresh, const PeerCard& card,
                                  std::optional<GeoPoint> geo, const ListEntry& list_entry) {
  auto found = sessions_.find(stale);
  if (found == sessions_.end()) return;
  sessions_.erase(found);
  open_views_.erase(stale);
  Identity& identity = identity_for(card);
  std::uint64_t seq = identity.seq;
  erase_value(identity.local, stale);
  // Appending keeps local oldest-first, so local.back() is always the newest device.
  identity.local.push_back(fresh);
  LocalSession& entry = sessions_[fresh];
  entry.identity = seq;
  entry.geo = geo;
  build_view(fresh, entry, list_entry);
}

PresenceChange PeerDirectory::add_local(SessionId session, const PeerCard& card,
                                        std::optional<GeoPoint> geo, const ListEntry& list_entry) {
  PresenceChange change;
  Identity& identity = identity_for(card);
  // Checked before this session is pushed, so it is true only for the identity's first device
  // here.
  change.first_local = identity.local.empty();
  if (change.first_local) ++local_identities_;
  identity.local.push_back(session);
  LocalSession& entry = sessions_[session];
  entry.identity = identity.seq;
  entry.geo = geo;

  // The view is built before announce, and announce skips this session, so the newcomer is never
  // announced to itself.
  build_view(session, entry, list_entry);

  // Other devices of the same identity can be recipients: a second device makes the identity
  // visible to the first.
  auto recipients = announce(identity, session);
  if (!recipients.empty()) change.joined.push_back({identity.card, std::move(recipients)});
  return change;
}

PresenceChange PeerDirectory::remove_local(SessionId session) {
  PresenceChange change;
  auto found = sessions_.find(session);
  // An unknown session yields an empty change.
  if (found == sessions_.end()) return change;
  std::uint64_t seq = found->second.identity;
  sessions_.erase(found);
  open_views_.erase(session);
  Identity& identity = identities_.at(seq);
  erase_value(identity.local, session);
  change.last_local = identity.local.empty();
  if (change.last_local) --local_identities_;
  // Runs after the session has left identity.local, so visible_to judges by the remaining devices.
  auto recipients = retract(identity);
  if (!recipients.empty()) change.left.push_back({identity.card, std::move(recipients)});
  // Must come after the notice is built, because it may erase the identity whose card was just
  // copied into change.
  forget_if_unreachable(seq);
  return change;
}

void PeerDirectory::set_local_geo(SessionId session, GeoPoint geo) {
  auto found = sessions_.find(session);
  if (found != sessions_.end()) found->second.geo = geo;
}

PresenceChange PeerDirectory::upsert_remote(NodeId node, const PeerCard& card,
                                            std::optional<GeoPoint> geo) {
  PresenceChange change;
  auto& peers = remote_[node];
  auto existing = peers.find(card.peer_id);
  // Called before the repeat check, so a renamed card is stored even when the node announces the
  // peer again.
  Identity& identity = identity_for(card);
  if (existing != peers.end()) {
    existing->second.geo = geo;
    // A repeat announcement updates only the location and produces no notice.
    return change;
  }
  peers.emplace(card.peer_id, RemotePeer{identity.seq, geo});
  identity.remote.push_back(node);
  auto recipients = announce(identity, 0);
  if (!recipients.empty()) change.joined.push_back({identity.card, std::move(recipients)});
  return change;
}

PresenceChange PeerDirectory::remove_remote(NodeId node, std::string_view peer_id) {
  PresenceChange change;
  auto node_it = remote_.find(node);
  if (node_it == remote_.end()) return change;
  auto peer_it = node_it->second.find(peer_id);
  if (peer_it == node_it->second.end()) return change;
  std::uint64_t seq = peer_it->second.identity;
  // The node's map stays in remote_ even when this empties it; only remove_node erases it.
  node_it->second.erase(peer_it);
  Identity& identity = identities_.at(seq);
  erase_value(identity.remote, node);
  auto recipients = retract(identity);
  if (!recipients.empty()) change.left.push_back({identity.card, std::move(recipients)});
  forget_if_unreachable(seq);
  return change;
}

PresenceChange PeerDirectory::remove_node(NodeId node) {
  PresenceChange change;
  auto node_it = remote_.find(node);
  if (node_it == remote_.end()) return change;
  std::vector<std::string> peer_ids;
  // The ids are copied first, because remove_remote erases entries from the map being iterated.
  for (const auto& [peer_id, peer] : node_it->second) peer_ids.push_back(peer_id);
  for (const auto& peer_id : peer_ids) {
    auto removed = remove_remote(node, peer_id);
    for (auto& notice : removed.left) change.left.push_back(std::move(notice));
  }
  remote_.erase(node);
  return change;
}

std::vector<SessionId> PeerDirectory::local_sessions(std::string_view peer_id) const {
  // A std::string key is built because by_peer_id_ has no heterogeneous lookup, unlike the
  // std::less<> maps in remote_.
  auto found = by_peer_id_.find(std::string(peer_id));
  if (found == by_peer_id_.end()) return {};
  return identities_.at(found->second).local;
}

std::vector<NodeId> PeerDirectory::remote_nodes(std::string_view peer_id) const {
  auto found = by_peer_id_.find(std::string(peer_id));
  if (found == by_peer_id_.end()) return {};
  return identities_.at(found->second).remote;
}

bool PeerDirectory::hosts_remote(NodeId node, std::string_view peer_id) const {
  auto node_it = remote_.find(node);
  return node_it != remote_.end() && node_it->second.find(peer_id) != node_it->second.end();
}

std::optional<std::pair<PeerCard, std::optional<GeoPoint>>> PeerDirectory::local_entry(
    std::string_view peer_id) const {
  auto found = by_peer_id_.find(std::string(peer_id));
  if (found == by_peer_id_.end()) return std::nullopt;
  const Identity& identity = identities_.at(found->second);
  if (identity.local.empty()) return std::nullopt;
  // Takes the newest device's location, since local.back() is the last session added.
  return std::make_pair(identity.card, sessions_.at(identity.local.back()).geo);
}

std::size_t PeerDirectory::remote_peer_count(NodeId node) const {
  auto node_it = remote_.find(node);
  return node_it == remote_.end() ? 0 : node_it->second.size();
}

std::vector<std::string> PeerDirectory::view_of(SessionId session) const {
  std::vector<std::string> out;
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return out;
  // Peer ids come out in seq order, which is the order the identities arrived.
  for (std::uint64_t seq : found->second.view) out.push_back(identities_.at(seq).card.peer_id);
  return out;
}

void PeerDirectory::for_each_local(
    const std::function<bool(const PeerCard&, const std::optional<GeoPoint>&)>& visit) const {
  for (const auto& [seq, identity] : identities_) {
    if (identity.local.empty()) continue;
    const auto& newest = sessions_.at(identity.local.back());
    if (!visit(identity.card, newest.geo)) return;
  }
}

void PeerDirectory::for_each_remote(
    NodeId node,
    const std::function<bool(const PeerCard&, const std::optional<GeoPoint>&)>& visit) const {
  auto node_it = remote_.find(node);
  if (node_it == remote_.end()) return;
  for (const auto& [peer_id, peer] : node_it->second) {
    // Each peer is reported with the location this node sent, not that of any local device.
    if (!visit(identities_.at(peer.identity).card, peer.geo)) return;
  }
}

}  // namespace hushlane::relay
