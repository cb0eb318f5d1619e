#pragma once
// ws:// and wss:// URLs as this node names itself and its federation peers.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::relay {

struct WsUrl {
  bool secure = false;
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 0;
  std::string path;  // "/" when none was given

  // "ws://host:port" without path; the form nodes use to name each other.
  std::string origin() const;
};

// Accepts "ws://" or "wss://" (lower case), a non-empty host (bracketed for IPv6), an optional
// port, an optional path; at most 256 characters, no whitespace or control characters.
Result<WsUrl> parse_ws_url(std::string_view text);

}  // namespace hushlane::relay
