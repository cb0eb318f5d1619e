#pragma once
// Cluster mode: relay nodes that share one Redis act as one node. Each node keeps in Redis
//   hushlane:node:{id}   its URL, location and version, with the presence time to live;
//   hushlane:peers:{id}  a hash of its verified peers (peer ID -> that peer's peers-add frame),
//                        with the same time to live;
//   hushlane:nodes       the set of node ids (ids whose node key expired are removed);
// and refreshes both keys every third of the time to live while it runs. Presence changes go
// to the channel hushlane:presence and signals to the target node's channel
// hushlane:inbox:{id}, as "{sender id}\n{frame}" carrying the federation frames (peers-add,
// peers-remove, signal) or node-up / node-down. A node publishes on one connection and Redis
// hands each subscriber its messages in publish order, so the signals between two peers stay
// in order and a peer's presence reaches every node before its signals.
//
// A node that dies stops refreshing: its keys expire within the time to live and the others
// drop its peers at their next check (every third of it). After losing Redis (restart, network)
// a node reconnects with backoff, writes its presence again, announces node-up and reloads the
// others; members not yet back are kept for one time to live so they can re-announce.
//
// Runs on the node's I/O thread through RedisConnection (hiredis, non-blocking).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "config.h"
#include "federation_message.h"
#include "net.h"
#include "network_map.h"
#include "peer_directory.h"
#include "relay_message.h"

namespace hushlane::relay {

class Hub;
class RedisConnection;
struct RedisReply;

class Cluster {
 public:
  // Resolves the Redis address (once, at start). Call start() to connect.
  static Result<std::unique_ptr<Cluster>> create(asio::io_context& io, Hub& hub,
                                                 const Config& config);
  ~Cluster();

  void start();
  // Leaves the cluster (the others drop this node's peers at once) and disconnects.
  void stop();

  // A local identity appeared or changed (`entry`) or left (none). Coalesced per event-loop
  // turn and published.
  void local_changed(const std::string& peer_id, std::optional<RemotePeer> entry);
  // Publishes a federation signal frame to a member's inbox; false when `node` is not a member
  // or Redis is not reachable now.
  bool send_signal(NodeId node, const Frame& frame);
  bool is_member(NodeId node) const { return by_node_.count(node) > 0; }
  // Members as the network map shows them (peer counts left 0 for the hub to fill in).
  std::vector<NodeSummary> members() const;

 private:
  struct Member {
    NodeId node = 0;
    std::string url;
    std::optional<GeoPoint> geo;
    std::string version;
    std::uint64_t loading = 0;          // token of the snapshot being read; 0 when none
    std::vector<std::string> buffered;  // frames that arrived while it was read
    std::uint64_t heard = 0;            // stamp of the last message or snapshot from it
  };

  Cluster(asio::io_context& io, Hub& hub, const Config& config, tcp::endpoint redis);
  void connect();
  void on_pushed(const RedisReply& reply);
  void on_ready();
  void on_ended(const std::string& reason);
  void schedule_reconnect();
  void run(const std::vector<std::string>& args, std::function<void(Result<RedisReply>)> done = {});
  void announce_all();
  void flush();
  void arm_tick();
  void tick();
  void check_members(bool reload_all);
  void on_message(const std::string& payload);
  Member& add_member(const std::string& id);
  void load(const std::string& id);
  void apply(const std::string& id, const std::string& frame);
  void drop_member(const std::string& id);
  // Drops a member whose keys were found missing by a read issued at `asked`, unless it was
  // heard from since: a node-up or presence message that overtook the reply (they come on
  // another connection) proves the node alive, and its snapshot is (re)read instead.
  void drop_if_silent(const std::string& id, std::uint64_t asked);
  void replay_buffered(const std::string& id);
  std::string key(std::string_view kind, std::string_view id = {}) const;
  std::string envelope(std::string_view frame) const;

  asio::io_context& io_;
  Hub& hub_;
  std::string public_url_;
  const Config& config_;
  tcp::endpoint redis_;
  Millis ttl_;
  std::string self_id_;
  std::shared_ptr<RedisConnection> commands_;
  std::shared_ptr<RedisConnection> subscriber_;
  std::uint64_t epoch_ = 0;  // counts connections; replies of an older one are ignored
  int subscriptions_ = 0;
  bool ready_ = false;
  bool stopping_ = false;
  bool warned_ = false;
  int unanswered_refreshes_ = 0;  // refreshes sent since the last answer
  Millis backoff_{250};
  asio::steady_timer tick_timer_;
  asio::steady_timer retry_timer_;
  asio::steady_timer stop_timer_;
  std::chrono::steady_clock::time_point grace_until_{};
  std::map<std::string, std::optional<RemotePeer>> pending_;
  bool flush_posted_ = false;
  std::uint64_t next_load_ = 1;
  std::uint64_t clock_ = 0;  // stamps for Member::heard and the reads that may drop members
  std::unordered_map<std::string, Member> members_;
  std::unordered_map<NodeId, std::string> by_node_;
};

}  // namespace hushlane::relay
