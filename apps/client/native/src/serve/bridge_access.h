#pragma once
// Who may open the loopback bridge: a WebSocket upgrade to /bridge?token=<64 hex> whose
// token is this start's token, whose Host names the server itself (its address or
// localhost, with its port) and whose Origin, when present, is the server's own origin.
// Checked before the upgrade; a refused request gets 403 and never sees the token.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::serve {

inline constexpr std::string_view kBridgePath = "/bridge";

// The bridge secret: 256 random bits as 64 lowercase hex characters, fresh per start,
// wiped when dropped.
class BridgeToken {
 public:
  static BridgeToken generate();
  explicit BridgeToken(std::string hex) : hex_(std::move(hex)) {}
  ~BridgeToken();
  BridgeToken(BridgeToken&& other) noexcept;
  BridgeToken& operator=(BridgeToken&&) = delete;
  BridgeToken(const BridgeToken&) = delete;
  BridgeToken& operator=(const BridgeToken&) = delete;

  const std::string& hex() const { return hex_; }
  // Constant-time comparison with a presented token.
  bool matches(std::string_view presented) const;

 private:
  std::string hex_;
};

// The server's address as the page reaches it: a loopback IP literal and the port.
struct LoopbackEndpoint {
  std::string address;  // "127.0.0.1", or "::1"
  unsigned short port = 0;

  std::string authority() const;  // "127.0.0.1:PORT" / "[::1]:PORT"
  std::string origin() const;     // "http://" + authority()
};

// Host header check, for every request (it also defeats DNS rebinding).
bool host_allowed(const LoopbackEndpoint& endpoint, std::string_view host);
bool origin_allowed(const LoopbackEndpoint& endpoint, std::string_view origin);

// The value of the `token` query parameter of `target`; nullopt when it is absent or
// given more than once.
std::optional<std::string> token_parameter(std::string_view target);

// All checks of a bridge request; the failure names which one failed, never the token.
Status check_bridge_request(const LoopbackEndpoint& endpoint, const BridgeToken& token,
                            std::string_view target, std::string_view host,
                            std::optional<std::string_view> origin);

}  // namespace hushlane::serve
