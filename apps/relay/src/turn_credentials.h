#pragma once
// Time-limited TURN credentials for coturn's shared-secret mode (`use-auth-secret` with
// `static-auth-secret`, the "TURN REST API"): the username is "{expiry}:{peerId}" with the
// expiry in Unix seconds, and the credential is base64 of HMAC-SHA1 over the username keyed
// with the shared secret. coturn recomputes the same and refuses a username past its expiry,
// so the node hands out credentials without telling coturn anything, and the secret never
// leaves the node.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace hushlane::relay {

// HMAC-SHA1 (RFC 2104) over SHA-1 from Boost.Beast (the one its WebSocket handshake uses).
std::array<std::uint8_t, 20> hmac_sha1(std::span<const std::uint8_t> key, std::string_view message);

// The shared secret, held only in memory and wiped when destroyed.
class TurnSecret {
 public:
  ~TurnSecret();
  TurnSecret(const TurnSecret&) = delete;
  TurnSecret& operator=(const TurnSecret&) = delete;

  // At least 16 bytes (trailing whitespace ignored, as coturn reads it from its own config).
  // Wipes `secret` in every case.
  static Result<std::shared_ptr<const TurnSecret>> from_secret(std::string& secret);
  static Result<std::shared_ptr<const TurnSecret>> load(const std::filesystem::path& path);

  // base64 of HMAC-SHA1 over `username`.
  std::string credential(std::string_view username) const;

 private:
  TurnSecret() = default;
  std::vector<std::uint8_t> bytes_;
};

struct TurnConfig {
  std::vector<std::string> urls;  // turn: / turns: URLs of the coturn servers
  std::shared_ptr<const TurnSecret> secret;
  std::chrono::seconds lifetime{24 * 3600};
};

// The `servers` of `ice-servers` for one verified peer: the configured entries (STUN), then one
// entry with the TURN URLs and credentials valid for the lifetime from `now`.
Json ice_servers_with_turn(const Json& configured, const TurnConfig& turn, std::string_view peer_id,
                           std::chrono::system_clock::time_point now);

}  // namespace hushlane::relay
