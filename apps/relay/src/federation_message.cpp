/*
 * Turns federation text frames into typed FederationMessage values and builds the outgoing frames.
 * parse_federation_message caps the frame size and takes a JSON object with a type. parse_known
 * then checks each known type field by field and wraps the result in the variant. Any other type
 * becomes FedUnknown rather than an error. Peer entries go through the same kind of checks as
 * client input: peer ID format, display name size and control bytes, and an optional geo. The
 * frame builders write the same member names the parser reads.
 */
#include "federation_message.h"

#include "base/hex.h"
#include "client_message.h"
#include "wire_limits.h"
#include "ws_url.h"

namespace hushlane::relay {
namespace {

// An absent member and a non-string member both give nullopt, so callers treat a wrongly typed
// field exactly like a missing one.
std::optional<std::string> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The text must parse as a WebSocket URL and must equal its own origin() exactly, so any text that
// origin() does not reproduce unchanged is rejected.
bool is_node_url(const std::string& text) {
  auto url = parse_ws_url(text);
  return url.ok() && url->origin() == text;
}

// There are three outcomes. A missing or null member gives an empty optional, meaning no location.
// A valid object gives the point. Anything else fails, so a malformed geo rejects the whole
// message instead of being dropped.
Result<std::optional<GeoPoint>> optional_geo(const Json& object) {
  auto it = object.find("geo");
  if (it == object.end() || it->is_null()) return std::optional<GeoPoint>{};
  auto geo = parse_geo(*it);
  if (!geo) return geo.failure();
  return std::optional<GeoPoint>{*geo};
}

Result<RemotePeer> parse_peer(const Json& entry) {
  if (!entry.is_object()) return fail("peer entry must be an object");
  auto peer_id = string_member(entry, "peerId");
  auto name = string_member(entry, "displayName");
  if (!peer_id || !is_peer_id(*peer_id)) return fail("peer entry needs a peer ID");
  if (!name || name->size() > kMaxDisplayNameBytes) return fail("peer entry needs a display name");
  // Bytes are read as unsigned, so only bytes below 0x20 and 0x7f are refused; bytes from 0x80 up
  // pass, which lets multibyte UTF-8 names through.
  for (unsigned char c : *name) {
    if (c < 0x20 || c == 0x7f) return fail("display name has control characters");
  }
  auto geo = optional_geo(entry);
  if (!geo) return geo.failure();
  return RemotePeer{PeerCard{*peer_id, *name}, *geo};
}

// Each branch checks every field before building its struct, and the first bad field fails the
// whole message. A nonce must be exactly 2 * kNonceBytes lowercase hex characters, two per byte.
// MACs are only checked to be strings here.
Result<FederationMessage> parse_known(const std::string& type, const Json& message) {
  if (type == "fed-challenge") {
    auto nonce = string_member(message, "nonce");
    auto url = string_member(message, "url");
    if (!nonce || !is_lower_hex(*nonce, 2 * kNonceBytes) || !url || !is_node_url(*url)) {
      return fail("invalid fed-challenge");
    }
    return FederationMessage{FedChallenge{*nonce, *url}};
  }
  if (type == "fed-auth") {
    auto url = string_member(message, "url");
    auto nonce = string_member(message, "nonce");
    auto mac = string_member(message, "mac");
    if (!url || !is_node_url(*url) || !nonce || !is_lower_hex(*nonce, 2 * kNonceBytes) || !mac) {
      return fail("invalid fed-auth");
    }
    return FederationMessage{FedAuth{*url, *nonce, *mac}};
  }
  if (type == "fed-welcome") {
    auto mac = string_member(message, "mac");
    if (!mac) return fail("invalid fed-welcome");
    return FederationMessage{FedWelcome{*mac}};
  }
  if (type == "node-info") {
    auto geo = optional_geo(message);
    // version is optional: when absent or not a string it becomes empty, which passes. Otherwise
    // it may have at most 32 printable ASCII characters, with no space (0x21 to 0x7e).
    auto version = string_member(message, "version").value_or("");
    if (!geo || version.size() > 32) return fail("invalid node-info");
    for (char c : version) {
      if (c < 0x21 || c > 0x7e) return fail("invalid node-info");
    }
    return FederationMessage{FedNodeInfo{*geo, version}};
  }
  if (type == "peers-add") {
    auto peers = message.find("peers");
    // A batch larger than kMaxPeersPerBatch fails outright rather than being truncated; sync_link
    // in hub.cpp sends local peers in chunks of exactly that size.
    if (peers == message.end() || !peers->is_array() || peers->size() > kMaxPeersPerBatch) {
      return fail("invalid peers-add");
    }
    FedPeersAdd out;
    for (const Json& entry : *peers) {
      auto peer = parse_peer(entry);
      // One bad entry rejects the whole batch, so nothing from a partly valid batch reaches the
      // caller.
      if (!peer) return fail("invalid peers-add: " + peer.error());
      out.peers.push_back(std::move(peer).value());
    }
    return FederationMessage{std::move(out)};
  }
  if (type == "peers-remove") {
    auto ids = message.find("peerIds");
    if (ids == message.end() || !ids->is_array() || ids->size() > kMaxPeersPerBatch) {
      return fail("invalid peers-remove");
    }
    FedPeersRemove out;
    for (const Json& id : *ids) {
      // Every ID must be a string in peer ID format, and one bad ID rejects the whole list.
      if (!id.is_string() || !is_peer_id(id.get_ref<const std::string&>())) {
        return fail("invalid peers-remove");
      }
      out.peer_ids.push_back(id.get<std::string>());
    }
    return FederationMessage{std::move(out)};
  }
  if (type == "signal") {
    auto from = string_member(message, "fromPeerId");
    auto target = string_member(message, "targetPeerId");
    auto payload = message.find("payload");
    if (!from || !is_peer_id(*from) || !target || !is_peer_id(*target) ||
        payload == message.end()) {
      return fail("invalid federated signal");
    }
    // The payload must pass parse_signal_payload, and the checked value is what the message keeps,
    // not the raw JSON.
    auto checked = parse_signal_payload(*payload);
    if (!checked) return fail("invalid federated signal payload");
    return FederationMessage{FedSignal{*from, *target, std::move(checked).value()}};
  }
  // An unknown type is not an error: it comes back as FedUnknown so the caller decides whether to
  // ignore it.
  return FederationMessage{FedUnknown{type}};
}

}  // namespace

// Size is checked before any parsing, so a frame of (1 << 20) + 1 bytes fails here without being
// parsed.
Result<FederationMessage> parse_federation_message(std::string_view text) {
  if (text.size() > kMaxFederationFrame) return fail("federation message too large");
  auto parsed = parse_typed_object(text);
  if (!parsed) return parsed.failure();
  return parse_known(parsed->at("type").get<std::string>(), *parsed);
}

Frame fed_challenge_frame(std::string_view nonce, std::string_view url) {
  return make_frame(dump(Json{{"type", "fed-challenge"}, {"nonce", nonce}, {"url", url}}));
}

Frame fed_auth_frame(std::string_view url, std::string_view nonce, std::string_view mac) {
  return make_frame(dump(Json{{"type", "fed-auth"}, {"url", url}, {"nonce", nonce}, {"mac", mac}}));
}

Frame fed_welcome_frame(std::string_view mac) {
  return make_frame(dump(Json{{"type", "fed-welcome"}, {"mac", mac}}));
}

Frame fed_node_info_frame(const std::optional<GeoPoint>& geo, std::string_view version) {
  return make_frame(
      dump(Json{{"type", "node-info"}, {"geo", geo_to_json(geo)}, {"version", version}}));
}

// Each peer becomes {peerId, displayName, geo}, with geo null when absent. The receiver rejects a
// list longer than kMaxPeersPerBatch, so the caller must keep within it.
Frame fed_peers_add_frame(const std::vector<RemotePeer>& peers) {
  Json list = Json::array();
  for (const RemotePeer& peer : peers) {
    list.push_back(Json{{"peerId", peer.card.peer_id},
                        {"displayName", peer.card.display_name},
                        {"geo", geo_to_json(peer.geo)}});
  }
  return make_frame(dump(Json{{"type", "peers-add"}, {"peers", std::move(list)}}));
}

Frame fed_peers_remove_frame(const std::vector<std::string>& peer_ids) {
  return make_frame(dump(Json{{"type", "peers-remove"}, {"peerIds", peer_ids}}));
}

Frame fed_signal_frame(std::string_view from, std::string_view target, const Json& payload) {
  return make_frame(dump(Json{
      {"type", "signal"}, {"fromPeerId", from}, {"targetPeerId", target}, {"payload", payload}}));
}

}  // namespace hushlane::relay
