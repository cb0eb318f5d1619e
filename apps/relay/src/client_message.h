#pragma once
// Messages a client sends to the node, parsed and checked before anything acts on them.
// A frame becomes one typed value or one short error text that the node sends back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "geo.h"

namespace hushlane::relay {

struct RegisterMessage {
  std::string peer_id;  // 64 lowercase hex: the Ed25519 public key
  std::string display_name;
  std::string device_id;
  std::optional<GeoPoint> geo;
};

struct ChallengeResponseMessage {
  std::array<std::uint8_t, 64> signature{};
};

struct SignalMessage {
  std::string target_peer_id;
  Json payload;  // rebuilt from the checked fields only, never the raw input
};

struct GeoUpdateMessage {
  GeoPoint geo;
};

struct PongMessage {};

using ClientMessage = std::variant<RegisterMessage, ChallengeResponseMessage, SignalMessage,
                                   GeoUpdateMessage, PongMessage>;

// Parses one text frame. Failures carry the text for the client's `error` message.
Result<ClientMessage> parse_client_message(std::string_view text);

// A WebRTC signal payload: offer/answer with `sdp`, or ice-candidate with `candidate`, and
// `sdpMid` (string or null) and `sdpMLineIndex` (integer or null) both present. Returns a
// copy holding only those fields.
Result<Json> parse_signal_payload(const Json& payload);

// True for a peer ID: 64 lowercase hex characters.
bool is_peer_id(std::string_view text);

// Parses JSON text into an object with a string `type`, refusing deep nesting first.
// Shared by the client and federation readers.
Result<Json> parse_typed_object(std::string_view text);

}  // namespace hushlane::relay
