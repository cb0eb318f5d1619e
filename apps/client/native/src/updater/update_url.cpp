/*
 * Parses and checks the addresses the updater fetches from, splitting each into scheme, host, port
 * and request target. It also resolves a redirect's Location against the address that answered.
 * parse_update_url refuses with a failure that quotes at most the first 200 characters of the
 * input. resolve_redirect turns a same-origin path into a full address and sends it back through
 * the same parser, so a redirect target meets the same rules as the first address.
 */
#include "updater/update_url.h"

#include <cctype>
#include <charconv>

namespace hushlane::updater {

namespace {

bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

bool host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
}

}  // namespace

Result<UpdateUrl> parse_update_url(std::string_view text) {
  auto refused = [&](const std::string& why) {
    return fail("refused address `" + std::string(text.substr(0, 200)) + "`: " + why);
  };
  if (text.size() > 2048) return refused("too long");
  // Bytes up to 0x20 cover control characters and space, and 0x7f is DEL; bytes above 0x7f pass
  // here but fail the host character checks if they fall in the host.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return refused("bad character");
  }
  UpdateUrl url;
  std::string_view rest;
  if (text.substr(0, 8) == "https://") {
    url.tls = true;
    rest = text.substr(8);
  } else if (text.substr(0, 7) == "http://") {
    rest = text.substr(7);
  } else {
    return refused("only https (or http to this machine)");
  }
  const auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? "/" : rest.substr(path_at);
  if (target.find('#') != std::string_view::npos) return refused("fragment");
  if (target.front() == '?') return refused("no path");
  if (authority.find('@') != std::string_view::npos) return refused("user information");

  std::string_view port;
  // Bracketed IPv6 host: the brackets are not kept in url.host, and only hex digits, ':' and '.'
  // may appear between them.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return refused("bad host");
    url.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refused("bad host");
      port = after.substr(1);
    }
    for (char c : url.host) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.') {
        return refused("bad host");
      }
    }
  } else {
    // The first ':' splits off the port, so 'h:8443' gives host 'h' and port '8443'; 'h:' leaves
    // an empty port and the scheme's default.
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    for (char c : url.host) {
      if (!host_char(c)) return refused("bad host");
    }
  }
  if (url.host.empty()) return refused("no host");
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Every character must be a digit consumed by from_chars and the value must fall in 1..65535;
    // to_string normalises it, so '080' is stored as '80'.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return refused("bad port");
    }
    url.port = std::to_string(value);
  } else {
    url.port = url.tls ? "443" : "80";
  }
  if (!url.tls && !is_loopback(url.host)) return refused("plain http only to this machine");
  url.target = std::string(target);
  return url;
}

Result<UpdateUrl> resolve_redirect(const UpdateUrl& from, std::string_view location) {
  // Only a single leading '/' is a same-origin path; '//host/x' and relative paths go to the full
  // parser, which refuses them for lacking a scheme.
  if (!location.empty() && location.front() == '/' && (location.size() < 2 || location[1] != '/')) {
    // An IPv6 host contains ':' and is put back in brackets so the parser's bracket branch reads
    // it again.
    const bool bracket = from.host.find(':') != std::string::npos;
    const std::string host = bracket ? "[" + from.host + "]" : from.host;
    return parse_update_url(std::string(from.tls ? "https://" : "http://") + host + ":" +
                            from.port + std::string(location));
  }
  return parse_update_url(location);
}

}  // namespace hushlane::updater
