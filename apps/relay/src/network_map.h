#pragma once
// The `network-map` clients receive: this node and its linked nodes (url, peerCount, geo,
// version) and the peers on each. Rebuilt when something changes and broadcast at most once
// per interval; on big nodes the interval grows so broadcasts stay within a byte budget.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "net.h"
#include "peer_directory.h"
#include "relay_message.h"

namespace hushlane::relay {

struct NodeSummary {
  NodeId id = 0;  // 0 for this node
  std::string url;
  std::optional<GeoPoint> geo;
  std::string version;
  std::size_t peer_count = 0;
};

// Builds the frame: servers (this node first), then peers (this node's first), at most
// `max_peers` peers and never more than the client's frame limit.
Frame build_network_map(const NodeSummary& self, const std::vector<NodeSummary>& linked,
                        const PeerDirectory& directory, std::size_t max_peers);

class NetworkMap {
 public:
  using Build = std::function<Frame()>;
  // Sends the frame to every verified client; returns how many received it.
  using Broadcast = std::function<std::size_t(const Frame&)>;

  NetworkMap(asio::io_context& io, const Limits& limits, Build build, Broadcast broadcast);

  // Something on the map changed: a broadcast follows within the current interval.
  void changed();
  // The map for a client that just verified: the last one built when that is younger than the
  // interval, else the map as it is now. A reconnect storm thus builds it once per interval, not
  // once per client; what changed since reaches the client with the next broadcast.
  Frame recent();
  void stop();

 private:
  void fire();
  Frame current();

  asio::steady_timer timer_;
  const Limits& limits_;
  Build build_;
  Broadcast broadcast_;
  Frame cached_;
  Frame last_sent_;
  bool stale_ = true;
  bool handed_out_ = false;  // a client got a map other than last_sent_
  bool scheduled_ = false;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point next_allowed_{};
  std::chrono::steady_clock::time_point built_at_{};
};

}  // namespace hushlane::relay
