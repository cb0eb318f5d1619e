/*
 * Builds the network-map frame within the client frame limit and paces its broadcasts. changed()
 * marks the cached frame stale and arms a single timer. fire() rebuilds and broadcasts the map
 * unless it is unchanged and no client was handed a different one. Each broadcast pushes the next
 * allowed time out by the interval or the byte-budget gap.
 */
#include "network_map.h"

#include <algorithm>

#include "wire_limits.h"

namespace hushlane::relay {
namespace {
constexpr std::string_view kPeersPart = R"(,"peers":)";
constexpr std::string_view kClose = "}}";

Json server_json(const NodeSummary& node) {
  Json server{{"url", node.url}, {"peerCount", node.peer_count}, {"geo", geo_to_json(node.geo)}};
  if (!node.version.empty()) server["version"] = node.version;
  return server;
}

Json topology_peer_json(const PeerCard& card, const std::string& server_url,
                        const std::optional<GeoPoint>& geo) {
  return Json{{"peerId", card.peer_id},
              {"displayName", card.display_name},
              {"fingerprint", fingerprint(card.peer_id)},
              {"serverUrl", server_url},
              {"geo", geo_to_json(geo)}};
}
}  // namespace

Frame build_network_map(const NodeSummary& self, const std::vector<NodeSummary>& linked,
                        const PeerDirectory& directory, std::size_t max_peers) {
  // Room for `,"peers":[]}}` is kept back while the servers are added.
  BoundedArray servers(R"({"type":"network-map","topology":{"servers":)", "",
                       kMaxFrameChars - kPeersPart.size() - 2 - kClose.size(), kMaxListEntries);
  // This node is added unconditionally; linked nodes stop at the first one that does not fit.
  servers.add(server_json(self));
  for (const NodeSummary& node : linked) {
    if (!servers.add(server_json(node))) break;
  }
  // The finished servers text becomes the prefix of the peers array, so the peers limit covers the
  // whole frame.
  BoundedArray peers(std::move(servers).finish() + std::string(kPeersPart), std::string(kClose),
                     kMaxFrameChars, std::min(max_peers, kMaxListEntries));
  // room carries across both loops: once an add fails, no later node's peers are tried.
  bool room = true;
  directory.for_each_local([&](const PeerCard& card, const std::optional<GeoPoint>& geo) {
    room = peers.add(topology_peer_json(card, self.url, geo));
    return room;
  });
  for (const NodeSummary& node : linked) {
    if (!room) break;
    directory.for_each_remote(node.id,
                              [&](const PeerCard& card, const std::optional<GeoPoint>& geo) {
                                room = peers.add(topology_peer_json(card, node.url, geo));
                                return room;
                              });
  }
  return make_frame(std::move(peers).finish());
}

NetworkMap::NetworkMap(asio::io_context& io, const Limits& limits, Build build, Broadcast broadcast)
    : timer_(io), limits_(limits), build_(std::move(build)), broadcast_(std::move(broadcast)) {}

void NetworkMap::changed() {
  stale_ = true;
  if (scheduled_ || stopped_) return;
  scheduled_ = true;
  // The timer fires now or at next_allowed_, whichever is later; changes that arrive while it is
  // pending share that one broadcast.
  timer_.expires_at(std::max(std::chrono::steady_clock::now(), next_allowed_));
  timer_.async_wait([this](beast::error_code ec) {
    scheduled_ = false;
    if (!ec && !stopped_) fire();
  });
}

Frame NetworkMap::current() {
  if (stale_ || !cached_) {
    cached_ = build_();
    stale_ = false;
    built_at_ = std::chrono::steady_clock::now();
  }
  return cached_;
}

Frame NetworkMap::recent() {
  // A cached frame younger than the interval is reused even if it is stale.
  Frame frame = cached_ && std::chrono::steady_clock::now() - built_at_ < limits_.map_interval
                    ? cached_
                    : current();
  // Someone holds a map other than the last broadcast: the next one goes out even if it equals
  // that broadcast.
  if (frame != last_sent_) handed_out_ = true;
  return frame;
}

void NetworkMap::stop() {
  stopped_ = true;
  timer_.cancel();
}

void NetworkMap::fire() {
  Frame frame = current();
  // An identical frame is not resent unless recent() handed some client a different one.
  if (last_sent_ && *last_sent_ == *frame && !handed_out_) return;
  std::size_t recipients = broadcast_(frame);
  last_sent_ = frame;
  handed_out_ = false;
  // Spread big broadcasts out: bytes sent / budget, but never more often than the interval.
  auto budget_gap = std::chrono::milliseconds(static_cast<long long>(
      1000.0 * static_cast<double>(frame->size()) * static_cast<double>(recipients) /
      static_cast<double>(std::max<std::size_t>(1, limits_.map_bytes_per_second))));
  // For example, a 50,000-character frame sent to 200 clients under a 1,000,000-byte-per-second
  // budget gives a 10,000 ms gap, which wins over a shorter interval; a zero budget counts as 1.
  next_allowed_ =
      std::chrono::steady_clock::now() + std::max<Millis>(limits_.map_interval, budget_gap);
}

}  // namespace hushlane::relay
