#pragma once
// Messages between linked nodes (JSON text frames on the /federation WebSocket).
//
// Handshake: the acceptor sends fed-challenge {nonce, url}; the dialer answers fed-auth
// {url, nonce, mac}; the acceptor answers fed-welcome {mac}. Both MACs cover both nonces and
// both URLs (federation_auth.h). Then each side sends node-info {geo, version} and its own
// verified peers as peers-add batches, and keeps the other informed with peers-add (also for
// updates), peers-remove and signal {fromPeerId, targetPeerId, payload}.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "geo.h"
#include "relay_message.h"

namespace hushlane::relay {

// Largest federation frame; peer batches keep well below it.
inline constexpr std::size_t kMaxFederationFrame = 1 << 20;
inline constexpr std::size_t kMaxPeersPerBatch = 500;

struct FedChallenge {
  std::string nonce;
  std::string url;
};
struct FedAuth {
  std::string url;
  std::string nonce;
  std::string mac;
};
struct FedWelcome {
  std::string mac;
};
struct FedNodeInfo {
  std::optional<GeoPoint> geo;
  std::string version;
};
struct RemotePeer {
  PeerCard card;
  std::optional<GeoPoint> geo;
};
struct FedPeersAdd {
  std::vector<RemotePeer> peers;
};
struct FedPeersRemove {
  std::vector<std::string> peer_ids;
};
struct FedSignal {
  std::string from_peer_id;
  std::string target_peer_id;
  Json payload;
};
struct FedUnknown {
  std::string type;
};

using FederationMessage = std::variant<FedChallenge, FedAuth, FedWelcome, FedNodeInfo, FedPeersAdd,
                                       FedPeersRemove, FedSignal, FedUnknown>;

// Checks every field as strictly as client input: a linked node is authenticated, not trusted.
Result<FederationMessage> parse_federation_message(std::string_view text);

Frame fed_challenge_frame(std::string_view nonce, std::string_view url);
Frame fed_auth_frame(std::string_view url, std::string_view nonce, std::string_view mac);
Frame fed_welcome_frame(std::string_view mac);
Frame fed_node_info_frame(const std::optional<GeoPoint>& geo, std::string_view version);
Frame fed_peers_add_frame(const std::vector<RemotePeer>& peers);
Frame fed_peers_remove_frame(const std::vector<std::string>& peer_ids);
Frame fed_signal_frame(std::string_view from, std::string_view target, const Json& payload);

}  // namespace hushlane::relay
