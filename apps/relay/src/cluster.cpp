/*
 * Joins this relay node to a cluster of nodes that share one Redis server: it keeps this node's
 * presence written there and feeds every other member's peers and signals into the hub. Each
 * connection attempt opens two Redis connections. One carries commands and their ordered replies.
 * The other subscribes to the presence channel and this node's inbox, and the node becomes ready
 * once both subscriptions are confirmed and the command connection is up. Ready writes local
 * presence in full, reloads every member's snapshot and starts a tick that refreshes the keys and
 * looks for expired members. An epoch counter makes callbacks from replaced connections do
 * nothing.
 */
#include "cluster.h"

#include <sodium.h>

#include "base/hex.h"
#include "hub.h"
#include "log.h"
#include "redis_connection.h"
#include "ws_url.h"

namespace hushlane::relay {
namespace {
// Every key and channel starts with this prefix, so key("inbox", id) gives "hushlane:inbox:"
// followed by the id.
constexpr std::string_view kPrefix = "hushlane:";
// 8 random bytes give a 16-character lower-case hex id, which is exactly what is_node_id accepts.
constexpr std::size_t kNodeIdBytes = 8;
// Upper bound for the reconnect delay; schedule_reconnect also caps it at a third of the TTL.
constexpr Millis kMaxBackoff{5000};
// How long stop() lets the command connection drain its last replies before aborting it.
constexpr Millis kStopWait{1000};
// Frames kept for a member while its snapshot is read; past this the read starts over.
constexpr std::size_t kMaxBuffered = 100'000;
// on_message and apply compare received frames byte for byte against these two texts.
constexpr std::string_view kNodeUp = R"({"type":"node-up"})";
constexpr std::string_view kNodeDown = R"({"type":"node-down"})";

// Filters ids read from the nodes set and from message envelopes, so malformed entries and ids of
// another length are ignored.
bool is_node_id(std::string_view text) { return is_lower_hex(text, kNodeIdBytes * 2); }

// The value stored under this node's node key: the node-info frame for its location and version,
// plus a "url" field that parse_member_info reads back.
std::string node_info_text(const std::string& url, const std::optional<GeoPoint>& geo) {
  Json info = Json::parse(*fed_node_info_frame(geo, HUSHLANE_RELAY_VERSION));
  info["url"] = url;
  return dump(info);
}

struct MemberInfo {
  std::string url;
  std::optional<GeoPoint> geo;
  std::string version;
};

// Accepts the text only if it parses as a node-info federation message and also has a "url" string
// that parse_ws_url accepts; the URL comes from a second, non-throwing JSON parse.
Result<MemberInfo> parse_member_info(const std::string& text) {
  auto parsed = parse_federation_message(text);
  if (!parsed || !std::holds_alternative<FedNodeInfo>(*parsed)) return fail("invalid node info");
  Json json = Json::parse(text, nullptr, false);
  auto url = json.find("url");
  if (url == json.end() || !url->is_string() || !parse_ws_url(url->get<std::string>())) {
    return fail("invalid node URL");
  }
  const auto& info = std::get<FedNodeInfo>(*parsed);
  return MemberInfo{url->get<std::string>(), info.geo, info.version};
}

}  // namespace

Result<std::unique_ptr<Cluster>> Cluster::create(asio::io_context& io, Hub& hub,
                                                 const Config& config) {
  // Without a Redis address there is no cluster; the caller gets the failure instead of a Cluster.
  if (!config.redis) return fail("no Redis configured");
  // Resolved once here, before the node serves: hiredis would resolve a name on every connect,
  // blocking the event loop.
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(config.redis->host, std::to_string(config.redis->port), ec);
  if (ec || results.empty()) {
    return fail("cannot resolve Redis host " + config.redis->host + ": " + ec.message());
  }
  // Only the first resolved endpoint is kept and used for every reconnect. The constructor is
  // private, hence new rather than std::make_unique.
  return std::unique_ptr<Cluster>(new Cluster(io, hub, config, results.begin()->endpoint()));
}

Cluster::Cluster(asio::io_context& io, Hub& hub, const Config& config, tcp::endpoint redis)
    : io_(io),
      hub_(hub),
      public_url_(hub.public_url()),
      config_(config),
      redis_(std::move(redis)),
      ttl_(config.presence_ttl),
      tick_timer_(io),
      retry_timer_(io),
      stop_timer_(io) {
  // A fresh random id per process, so a restarted node shows up as a new member, and the old id's
  // keys expire unless stop() deleted them.
  std::array<std::uint8_t, kNodeIdBytes> id{};
  randombytes_buf(id.data(), id.size());
  self_id_ = to_hex(id);
}

Cluster::~Cluster() = default;

// Example: key("nodes") gives "hushlane:nodes" and key("peers", id) gives "hushlane:peers:" plus
// the id; an empty id adds no colon.
std::string Cluster::key(std::string_view kind, std::string_view id) const {
  std::string out(kPrefix);
  out += kind;
  if (!id.empty()) {
    out += ':';
    out += id;
  }
  return out;
}

// on_message splits at the first newline, so the sender id must not contain one; hex ids never do.
std::string Cluster::envelope(std::string_view frame) const {
  std::string out = self_id_;
  out += '\n';
  out += frame;
  return out;
}

void Cluster::start() {
  log::info("cluster: node " + self_id_ + " joining through Redis at " +
            redis_.address().to_string() + ":" + std::to_string(redis_.port()));
  connect();
}

void Cluster::connect() {
  // Each attempt starts a new epoch and resets the subscription count. Every callback below
  // captures the epoch, so a late event from a replaced connection can neither end nor ready the
  // current one.
  std::uint64_t epoch = ++epoch_;
  subscriptions_ = 0;
  auto ended = [this, epoch](const std::string& reason) {
    if (epoch == epoch_) on_ended(reason);
  };
  auto commands = RedisConnection::open(io_, redis_,
                                        {[this, epoch] {
                                           // Ready fires from whichever comes last: this connect
                                           // callback when both subscriptions are already
                                           // confirmed, or on_pushed when the second confirmation
                                           // arrives with commands connected.
                                           if (epoch == epoch_ && subscriptions_ == 2) on_ready();
                                         },
                                         ended,
                                         {}});
  auto subscriber =
      RedisConnection::open(io_, redis_,
                            {[this, epoch] {
                               if (epoch == epoch_)
                                 subscriber_->subscribe({key("presence"), key("inbox", self_id_)});
                             },
                             ended,
                             [this, epoch](const RedisReply& reply) {
                               if (epoch == epoch_) on_pushed(reply);
                             }});
  // Either open failing counts as a lost connection: on_ended reports the failing one's error and
  // schedules the next attempt.
  if (!commands || !subscriber) {
    on_ended(commands ? subscriber.error() : commands.error());
    return;
  }
  commands_ = std::move(commands).value();
  subscriber_ = std::move(subscriber).value();
}

void Cluster::on_pushed(const RedisReply& reply) {
  // Pushed replies are three-element arrays: kind, channel, payload. The channel is not checked,
  // because presence and inbox messages share one envelope format.
  if (reply.kind != RedisReply::Kind::array || reply.elements.size() != 3) return;
  const std::string& kind = reply.elements[0].text;
  if (kind == "subscribe") {
    // Two confirmations are needed: presence and this node's inbox.
    if (++subscriptions_ == 2 && commands_->is_connected()) on_ready();
  } else if (kind == "message") {
    on_message(reply.elements[2].text);
  }
}

void Cluster::on_ready() {
  // Both triggers may fire for one connection; only the first acts, and on_ended clears ready_ for
  // the next connection.
  if (ready_ || stopping_) return;
  ready_ = true;
  backoff_ = Millis(250);
  if (warned_) log::info("cluster: Redis reachable again");
  warned_ = false;
  // Members that have not re-announced yet (Redis restarted empty) keep their place this long.
  grace_until_ = std::chrono::steady_clock::now() + ttl_;
  announce_all();
  // reload_all is true here because messages sent while this node was disconnected were missed, so
  // every member's snapshot is read again.
  check_members(true);
  arm_tick();
}

void Cluster::on_ended(const std::string& reason) {
  // While stopping, a lost connection is expected. Once both are down the stop timer is no longer
  // needed.
  if (stopping_) {
    if ((!commands_ || !commands_->is_connected()) &&
        (!subscriber_ || !subscriber_->is_connected())) {
      stop_timer_.cancel();
    }
    return;
  }
  if (!warned_) log::warn("cluster: Redis connection " + reason + "; retrying");
  warned_ = true;
  ready_ = false;
  unanswered_refreshes_ = 0;
  ++epoch_;  // replies and pushes still queued on the old connections are ignored
  tick_timer_.cancel();
  pending_.clear();  // written in full once back
  // Snapshot reads in flight are abandoned, but members and their peers stay until the reload
  // after reconnecting.
  for (auto& [id, member] : members_) {
    member.loading = 0;
    member.buffered.clear();
  }
  // Dropping them frees the contexts (their callbacks see the old epoch).
  auto old_commands = std::move(commands_);
  auto old_subscriber = std::move(subscriber_);
  if (old_commands) old_commands->abort();
  if (old_subscriber) old_subscriber->abort();
  schedule_reconnect();
}

void Cluster::schedule_reconnect() {
  // The current delay is used before it grows. With a 30s TTL the waits are 250, 500, 1000, 2000,
  // 4000, then 5000 ms; with a 3s TTL the cap is 1000 ms. The floor keeps a 1s TTL (a third is 333
  // ms) from going below 250 ms.
  retry_timer_.expires_after(backoff_);
  // Capped at a third of the lifetime too, so nodes that lost Redis together come back within
  // the grace they give each other.
  backoff_ = std::max(Millis(250), std::min({backoff_ * 2, kMaxBackoff, Millis(ttl_ / 3)}));
  retry_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec && !stopping_) connect();
  });
}

void Cluster::run(const std::vector<std::string>& args,
                  std::function<void(Result<RedisReply>)> done) {
  // With no command connection nothing is sent, and done is never called.
  if (!commands_) return;
  if (!done) {
    commands_->command(args);
    return;
  }
  std::uint64_t epoch = epoch_;
  // Redis answers commands on one connection in the order they were sent; load relies on this to
  // read its GET reply inside the HGETALL callback.
  commands_->command(args, [this, epoch, done = std::move(done)](Result<RedisReply> reply) {
    if (epoch != epoch_ || stopping_) return;
    if (!reply) log::debug("cluster: " + reply.error());
    done(std::move(reply));
  });
}

void Cluster::announce_all() {
  std::string peers_key = key("peers", self_id_);
  // One transaction: a node reading this node's presence never sees the hash half written.
  run({"MULTI"});
  run({"DEL", peers_key});
  std::vector<std::string> hset{"HSET", peers_key};
  // Sends the HSET built so far, then cuts it back to its two leading words. Each field value is a
  // one-peer peers-add frame, the shape load checks for.
  auto write_batch = [&] {
    if (hset.size() > 2) run(hset);
    hset.resize(2);
  };
  hub_.directory().for_each_local([&](const PeerCard& card, const std::optional<GeoPoint>& geo) {
    hset.push_back(card.peer_id);
    hset.push_back(*fed_peers_add_frame({RemotePeer{card, geo}}));
    // Batches of kMaxPeersPerBatch peers keep each HSET bounded; all of them still sit inside the
    // same MULTI.
    if (hset.size() >= 2 + 2 * kMaxPeersPerBatch) write_batch();
    return true;
  });
  write_batch();
  std::string ttl = std::to_string(ttl_.count());
  run({"PEXPIRE", peers_key, ttl});
  run({"SET", key("node", self_id_), node_info_text(public_url_, config_.geo), "PX", ttl});
  run({"SADD", key("nodes"), self_id_});
  run({"EXEC"});
  // Published after EXEC, so a node that reads the snapshot on node-up finds it complete.
  run({"PUBLISH", key("presence"), envelope(kNodeUp)});
}

void Cluster::local_changed(const std::string& peer_id, std::optional<RemotePeer> entry) {
  if (stopping_ || !ready_) return;  // written in full on (re)connecting
  // The latest change per peer id wins. Several changes in one loop turn share one posted flush.
  pending_[peer_id] = std::move(entry);
  if (flush_posted_) return;
  flush_posted_ = true;
  asio::post(io_, [this] { flush(); });
}

void Cluster::flush() {
  flush_posted_ = false;
  // If the connection was lost before the flush ran, the changes are dropped; on_ready rewrites
  // the whole hash anyway.
  if (!ready_ || stopping_ || pending_.empty()) {
    pending_.clear();
    return;
  }
  std::string peers_key = key("peers", self_id_);
  std::vector<RemotePeer> added;
  std::vector<std::string> removed;
  for (auto& [peer_id, entry] : pending_) {
    if (entry) {
      added.push_back(std::move(*entry));
    } else {
      removed.push_back(peer_id);
    }
  }
  pending_.clear();
  // The hash first, then the message: a node that reads the hash after the message sees it.
  for (std::size_t start = 0; start < added.size(); start += kMaxPeersPerBatch) {
    std::vector<RemotePeer> batch(added.begin() + static_cast<std::ptrdiff_t>(start),
                                  added.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                      added.size(), start + kMaxPeersPerBatch)));
    std::vector<std::string> hset{"HSET", peers_key};
    for (const RemotePeer& peer : batch) {
      hset.push_back(peer.card.peer_id);
      hset.push_back(*fed_peers_add_frame({peer}));
    }
    run(hset);
    // Renewed on every batch: an HSET that recreates an expired or deleted hash would leave it
    // without a TTL.
    run({"PEXPIRE", peers_key, std::to_string(ttl_.count())});
    run({"PUBLISH", key("presence"), envelope(*fed_peers_add_frame(batch))});
  }
  for (std::size_t start = 0; start < removed.size(); start += kMaxPeersPerBatch) {
    std::vector<std::string> batch(
        removed.begin() + static_cast<std::ptrdiff_t>(start),
        removed.begin() +
            static_cast<std::ptrdiff_t>(std::min(removed.size(), start + kMaxPeersPerBatch)));
    std::vector<std::string> hdel{"HDEL", peers_key};
    hdel.insert(hdel.end(), batch.begin(), batch.end());
    run(hdel);
    run({"PUBLISH", key("presence"), envelope(*fed_peers_remove_frame(batch))});
  }
}

bool Cluster::send_signal(NodeId node, const Frame& frame) {
  // True only means the publish was queued; delivery is not confirmed.
  if (!ready_ || stopping_) return false;
  auto found = by_node_.find(node);
  if (found == by_node_.end()) return false;
  run({"PUBLISH", key("inbox", found->second), envelope(*frame)});
  return true;
}

std::vector<NodeSummary> Cluster::members() const {
  std::vector<NodeSummary> out;
  for (const auto& [id, member] : members_) {
    // A member's URL stays empty until a snapshot read or a member check parses its node info.
    if (member.url.empty()) continue;  // not loaded yet
    out.push_back(NodeSummary{member.node, member.url, member.geo, member.version, 0});
  }
  return out;
}

void Cluster::arm_tick() {
  // Example: with a 30s TTL the keys are refreshed every 10s, three times per lifetime.
  tick_timer_.expires_after(ttl_ / 3);
  tick_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec && ready_ && !stopping_) tick();
  });
}

void Cluster::tick() {
  // The counter goes up on each tick and is reset only by the PEXPIRE reply. After one answer, two
  // ticks with no reply raise it to 2, and the third tick ends the connection.
  if (unanswered_refreshes_ >= 2) {
    // No answer for two thirds of the lifetime: the connection is dead even if the socket has
    // not noticed yet. Reconnect before the presence keys expire.
    on_ended("not answering");
    return;
  }
  ++unanswered_refreshes_;
  std::string ttl = std::to_string(ttl_.count());
  run({"SET", key("node", self_id_), node_info_text(public_url_, config_.geo), "PX", ttl});
  run({"PEXPIRE", key("peers", self_id_), ttl}, [this](Result<RedisReply> reply) {
    unanswered_refreshes_ = 0;
    // The key is gone although peers are here (flushed or evicted): write it again.
    if (reply && reply->integer == 0 && hub_.directory().local_identity_count() > 0) {
      log::warn("cluster: presence key lost in Redis; announcing again");
      announce_all();
    }
  });
  // Re-added because another node's drop_if_silent may have removed this id from the set.
  run({"SADD", key("nodes"), self_id_});
  check_members(false);
  arm_tick();
}

void Cluster::check_members(bool reload_all) {
  // A read in two steps: SMEMBERS for the ids, then MGET of the node keys for those ids and for
  // every known member, so members missing from the set are still checked.
  run({"SMEMBERS", key("nodes")}, [this, reload_all](Result<RedisReply> reply) {
    if (!reply) return;
    std::vector<std::string> ids;
    for (const RedisReply& element : reply->elements) {
      if (is_node_id(element.text) && element.text != self_id_) ids.push_back(element.text);
    }
    for (const auto& [id, member] : members_) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    if (ids.empty()) return;
    std::vector<std::string> mget{"MGET"};
    for (const std::string& id : ids) mget.push_back(key("node", id));
    // Stamp taken when the MGET is sent. A message that arrives later gets a larger stamp, so
    // drop_if_silent keeps that member.
    std::uint64_t asked = ++clock_;
    run(mget, [this, ids, reload_all, asked](Result<RedisReply> infos) {
      // MGET returns one element per key; any other count means the reply cannot be matched to the
      // ids.
      if (!infos || infos->elements.size() != ids.size()) return;
      bool in_grace = std::chrono::steady_clock::now() < grace_until_;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        const RedisReply& info = infos->elements[i];
        auto member = members_.find(id);
        if (info.kind == RedisReply::Kind::nil) {
          if (!in_grace) drop_if_silent(id, asked);
          continue;
        }
        if (member == members_.end()) {
          add_member(id);
          load(id);
          continue;
        }
        if (reload_all) {
          load(id);
        } else if (auto parsed = parse_member_info(info.text); parsed) {
          // Without a reload, only the node info is refreshed, and the hub is told only when the
          // URL or location changed.
          bool changed = parsed->url != member->second.url || parsed->geo != member->second.geo;
          member->second.url = parsed->url;
          member->second.geo = parsed->geo;
          member->second.version = parsed->version;
          if (changed) hub_.on_member_info();
        }
      }
    });
  });
}

Cluster::Member& Cluster::add_member(const std::string& id) {
  // The hub assigns the NodeId; by_node_ is the reverse map, and drop_member erases both entries
  // together.
  Member& member = members_[id];
  member.node = hub_.allocate_node_id();
  by_node_[member.node] = id;
  return member;
}

void Cluster::load(const std::string& id) {
  // next_load_ starts at 1, so a token is never 0, the value that means no read. A newer load
  // overwrites the token, so an older reply no longer matches and is ignored.
  std::uint64_t token = next_load_++;
  std::uint64_t asked = ++clock_;
  members_.at(id).loading = token;
  auto info = std::make_shared<Result<RedisReply>>(fail("not read"));
  // Queued directly before HGETALL, so this callback has stored its result by the time the next
  // callback runs.
  run({"GET", key("node", id)}, [info](Result<RedisReply> reply) { *info = std::move(reply); });
  run({"HGETALL", key("peers", id)}, [this, id, token, info, asked](Result<RedisReply> reply) {
    auto found = members_.find(id);
    if (found == members_.end() || found->second.loading != token) return;
    Member& member = found->second;
    if (!*info || !reply) {
      member.loading = 0;
      member.buffered.clear();
      return;  // the connection ended; everything is reloaded on reconnecting
    }
    // A nil node key means the member's presence expired or was deleted.
    auto parsed_info = (*info)->kind == RedisReply::Kind::nil ? Result<MemberInfo>(fail("gone"))
                                                              : parse_member_info((*info)->text);
    if (!parsed_info) {
      // Not (yet) announced again: what arrived meanwhile (a node-up reads it anew) still
      // counts; past the grace a member not heard from since is gone.
      member.loading = 0;
      if (std::chrono::steady_clock::now() >= grace_until_) drop_if_silent(id, asked);
      replay_buffered(id);
      return;
    }
    member.url = parsed_info->url;
    member.geo = parsed_info->geo;
    member.version = parsed_info->version;
    std::vector<RemotePeer> peers;
    const auto& fields = reply->elements;
    // Fields come in name and value pairs; an odd last element is skipped.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
      auto frame = parse_federation_message(fields[i + 1].text);
      auto* add = frame ? std::get_if<FedPeersAdd>(&*frame) : nullptr;
      // Each value must be a one-peer frame whose peer id equals the hash field, as announce_all
      // and flush write them.
      if (!add || add->peers.size() != 1 || add->peers[0].card.peer_id != fields[i].text) {
        log::debug("cluster: skipping a malformed presence entry of node " + id);
        continue;
      }
      peers.push_back(std::move(add->peers[0]));
    }
    hub_.on_member_snapshot(member.node, peers);
    member.loading = 0;
    // Alive as of when the read was issued (not when its answer came).
    member.heard = std::max(member.heard, asked);
    replay_buffered(id);
  });
}

void Cluster::replay_buffered(const std::string& id) {
  auto found = members_.find(id);
  if (found == members_.end()) return;
  // Moved out first because apply may start a new read, and frames that arrive after that must go
  // into a fresh buffer.
  std::vector<std::string> buffered = std::move(found->second.buffered);
  found->second.buffered.clear();
  for (const std::string& frame : buffered) {
    // A node-up among them starts another read, which buffers the rest again.
    found = members_.find(id);
    if (found == members_.end()) return;
    if (found->second.loading) {
      found->second.buffered.push_back(frame);
      continue;
    }
    apply(id, frame);
  }
}

void Cluster::drop_if_silent(const std::string& id, std::uint64_t asked) {
  auto member = members_.find(id);
  if (member != members_.end()) {
    // Example: a check sent at stamp 7; a node-up that arrives before its reply stamps heard as 8,
    // and 8 > 7 keeps the member.
    if (member->second.heard > asked) return;
    log::info("cluster: node " + id + " expired");
    drop_member(id);
  }
  // Sent even for an unknown member, so stale ids leave the shared set.
  run({"SREM", key("nodes"), id});
}

void Cluster::on_message(const std::string& payload) {
  std::size_t newline = payload.find('\n');
  if (newline == std::string::npos) return;
  std::string id = payload.substr(0, newline);
  if (!is_node_id(id) || id == self_id_) return;
  std::string frame = payload.substr(newline + 1);
  auto found = members_.find(id);
  if (found == members_.end()) {
    // A node-down from an unknown sender has nothing to drop and must not create a member.
    if (frame == kNodeDown) return;
    add_member(id);
    load(id);
    found = members_.find(id);
  }
  Member& member = found->second;
  // Every message, buffered or not, counts as a sign of life for drop_if_silent.
  member.heard = ++clock_;
  if (member.loading) {
    // Capped at kMaxBuffered, 100,000 frames; past that the buffer is discarded and a new read
    // replaces the one in flight, whose token no longer matches.
    if (member.buffered.size() >= kMaxBuffered) {
      member.buffered.clear();
      load(id);  // too much arrived meanwhile: read the whole state again
      return;
    }
    member.buffered.push_back(std::move(frame));
    return;
  }
  apply(id, frame);
}

void Cluster::apply(const std::string& id, const std::string& frame) {
  NodeId node = members_.at(id).node;
  // A node-up applies nothing itself; it starts a fresh snapshot read, and frames after it are
  // buffered until that read ends.
  if (frame == kNodeUp) {
    load(id);
    return;
  }
  if (frame == kNodeDown) {
    log::info("cluster: node " + id + " left");
    drop_member(id);
    return;
  }
  auto parsed = parse_federation_message(frame);
  if (!parsed) {
    log::debug("cluster: dropping a malformed message from node " + id + ": " + parsed.error());
    return;
  }
  // Federation message types other than peers-add, peers-remove and signal are ignored.
  if (auto* add = std::get_if<FedPeersAdd>(&*parsed)) {
    hub_.on_member_peers(node, add->peers, {});
  } else if (auto* remove = std::get_if<FedPeersRemove>(&*parsed)) {
    hub_.on_member_peers(node, {}, remove->peer_ids);
  } else if (auto* signal = std::get_if<FedSignal>(&*parsed)) {
    hub_.on_remote_signal(node, *signal);
  }
}

void Cluster::drop_member(const std::string& id) {
  auto found = members_.find(id);
  if (found == members_.end()) return;
  NodeId node = found->second.node;
  by_node_.erase(node);
  members_.erase(found);
  // The hub is told last, after the member is gone from both maps.
  hub_.on_member_gone(node);
}

void Cluster::stop() {
  if (stopping_) return;
  tick_timer_.cancel();
  retry_timer_.cancel();
  // Deregistration goes out only over a live connection. Others drop this node's peers on
  // node-down instead of waiting for expiry.
  if (ready_) {
    run({"DEL", key("peers", self_id_), key("node", self_id_)});
    run({"SREM", key("nodes"), self_id_});
    run({"PUBLISH", key("presence"), envelope(kNodeDown)});
  }
  stopping_ = true;
  ready_ = false;
  // The subscriber is cut at once, but commands are closed so the queued writes still go out. The
  // stop timer aborts them after kStopWait, and on_ended cancels that timer once both connections
  // are down.
  if (subscriber_) subscriber_->abort();
  if (!commands_) return;
  commands_->close();  // after the replies to the above
  stop_timer_.expires_after(kStopWait);
  stop_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec && commands_) commands_->abort();
  });
}

}  // namespace hushlane::relay
