#include "ws_url.h"

#include <charconv>

#include "wire_limits.h"

namespace hushlane::relay {

std::string WsUrl::origin() const {
  std::string host_part = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::uint16_t default_port = secure ? 443 : 80;
  std::string out = (secure ? "wss://" : "ws://") + host_part;
  if (port != default_port) out += ":" + std::to_string(port);
  return out;
}

Result<WsUrl> parse_ws_url(std::string_view text) {
  if (text.size() > kMaxUrlChars) return fail("URL longer than 256 characters");
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return fail("URL has whitespace or control characters");
  }
  WsUrl url;
  std::string_view rest;
  if (text.starts_with("ws://")) {
    rest = text.substr(5);
  } else if (text.starts_with("wss://")) {
    url.secure = true;
    rest = text.substr(6);
  } else {
    return fail("URL must begin with ws:// or wss://");
  }
  std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (url.path.front() != '/') url.path = "/" + url.path;
  if (authority.find('@') != std::string_view::npos) return fail("URL must not carry credentials");
  std::string_view port_text;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("URL has an unclosed IPv6 host");
    // For [::1] the closing bracket is at index 4, so the host is the 3 characters ::1; [] leaves
    // the host empty, and that is refused below.
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("URL has junk after the host");
      port_text = after.substr(1);
    }
  } else {
    std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    // A colon with nothing after it leaves port_text empty, so the scheme's default port stays.
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (url.host.empty()) return fail("URL has no host");
  url.port = url.secure ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars must consume the whole text, so a sign, a letter or a number out of range all
    // fail; port 0 is refused as well.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return fail("URL has an invalid port");
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

}  // namespace hushlane::relay
