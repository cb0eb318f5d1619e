/*
 * Guards the loopback bridge of serve mode with a random token and request checks: the target must
 * be the bridge path, Host must name this server, Origin must name it too when sent, and the token
 * must be present. BridgeToken holds the token as hex text and wipes it when destroyed, and
 * LoopbackEndpoint spells the address as authority and origin. check_bridge_request runs the
 * checks in a fixed order and reports the first that fails.
 */
#include "serve/bridge_access.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace hushlane::serve {

namespace {

// 32 random bytes give a 64-character hex token.
constexpr std::size_t kTokenBytes = 32;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_ipv6(const std::string& address) { return address.find(':') != std::string::npos; }

// "{name}:{port}" spellings that reach this server; on port 80 the port may be left out.
bool names_server(const LoopbackEndpoint& endpoint, std::string_view authority) {
  const std::string given = lower(authority);
  const std::string port = std::to_string(endpoint.port);
  const std::string ip =
      is_ipv6(endpoint.address) ? "[" + endpoint.address + "]" : endpoint.address;
  for (const std::string& name : {ip, std::string("localhost")}) {
    if (given == name + ":" + port) return true;
    if (endpoint.port == 80 && given == name) return true;
  }
  return false;
}

}  // namespace

BridgeToken BridgeToken::generate() {
  if (sodium_init() < 0) std::terminate();  // no random source: nothing safe to do
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  // sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte, which is dropped
  // afterwards.
  std::string hex(kTokenBytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, sizeof bytes);
  hex.pop_back();  // the terminating NUL
  sodium_memzero(bytes, sizeof bytes);
  return BridgeToken(std::move(hex));
}

BridgeToken::~BridgeToken() {
  if (!hex_.empty()) sodium_memzero(hex_.data(), hex_.size());
}

// Clearing the source leaves it empty, so its destructor wipes nothing and matches() on it always
// fails.
BridgeToken::BridgeToken(BridgeToken&& other) noexcept : hex_(std::move(other.hex_)) {
  other.hex_.clear();
}

bool BridgeToken::matches(std::string_view presented) const {
  // The length check comes first because sodium_memcmp compares a fixed count of bytes; that
  // comparison takes the same time wherever the bytes differ.
  if (hex_.empty() || presented.size() != hex_.size()) return false;
  return sodium_memcmp(hex_.data(), presented.data(), hex_.size()) == 0;
}

std::string LoopbackEndpoint::authority() const {
  const std::string ip = is_ipv6(address) ? "[" + address + "]" : address;
  return ip + ":" + std::to_string(port);
}

std::string LoopbackEndpoint::origin() const { return "http://" + authority(); }

bool host_allowed(const LoopbackEndpoint& endpoint, std::string_view host) {
  return names_server(endpoint, host);
}

bool origin_allowed(const LoopbackEndpoint& endpoint, std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (lower(origin.substr(0, kScheme.size())) != kScheme) return false;
  return names_server(endpoint, origin.substr(kScheme.size()));
}

// Only the query between '?' and '#' is searched, split on '&', and the value is taken as written,
// without percent-decoding. "?token=a&token=b" gives nullopt, so a repeated token is refused, and
// "?token=" gives an empty value that never matches.
std::optional<std::string> token_parameter(std::string_view target) {
  const auto query_start = target.find('?');
  if (query_start == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(query_start + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::string> token;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.substr(0, 6) == "token=") {
      if (token) return std::nullopt;
      token = std::string(pair.substr(6));
    }
  }
  return token;
}

Status check_bridge_request(const LoopbackEndpoint& endpoint, const BridgeToken& token,
                            std::string_view target, std::string_view host,
                            std::optional<std::string_view> origin) {
  // Only the part before '?' must equal kBridgePath, and Origin is checked only when the request
  // sends one.
  if (target.substr(0, target.find('?')) != kBridgePath) return fail("not the bridge path");
  if (!host_allowed(endpoint, host)) return fail("Host not allowed");
  if (origin && !origin_allowed(endpoint, *origin)) return fail("Origin not allowed");
  const auto presented = token_parameter(target);
  if (!presented) return fail("bridge token missing");
  if (!token.matches(*presented)) return fail("bridge token wrong");
  return {};
}

}  // namespace hushlane::serve
