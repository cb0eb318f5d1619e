/*
 * Builds the relay's Config from environment variables and then from command-line flags, with each
 * option defined once in a table of flag, variable, help text and parser. Variables are applied
 * first in table order, then flags in argument order, so a flag overrides its variable. For the
 * two list options, the first flag clears the variable's list and each flag adds one entry.
 * Afterwards, options that depend on each other are checked: federation peers need a secret, and
 * TURN URLs and a TURN secret each need the other. Parse errors are prefixed with the flag or
 * variable name.
 */
#include "config.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ws_url.h"

namespace hushlane::relay {
namespace {

Result<std::uint64_t> parse_count(const std::string& text, std::uint64_t min, std::uint64_t max) {
  std::uint64_t value = 0;
  // from_chars takes no sign or leading space for an unsigned type. Example: "80x" stops early and
  // fails the end check, "70000" fails a 65535 maximum, and empty text fails.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return fail("expected a whole number from " + std::to_string(min) + " to " +
                std::to_string(max));
  }
  return value;
}

Result<double> parse_positive(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // strtod also accepts leading spaces, "inf" and "nan"; isfinite rejects the last two. Empty text
  // needs its own check, because end then equals the text's end.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0) {
    return fail("expected a positive number");
  }
  return value;
}

// "250ms", "2s", "1m", "1h" or a bare number of seconds.
Result<Millis> parse_duration(const std::string& text) {
  std::uint64_t value = 0;
  // Examples: "250ms" gives 250 ms, "2m" gives 120000 ms and "30" gives 30 s. "1.5s" leaves ".5s"
  // as the unit and fails, and "0s" fails.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  std::string_view unit(end, text.data() + text.size() - end);
  // Capping the number at 86,400,000 keeps the largest product, hours times 3,600,000, near
  // 3.1e14, well inside 64 bits.
  if (ec != std::errc() || value == 0 || value > 86'400'000) {
    return fail("expected a duration such as 500ms, 30s or 2m");
  }
  if (unit == "ms") return Millis(value);
  if (unit.empty() || unit == "s") return Millis(value * 1000);
  if (unit == "m") return Millis(value * 60'000);
  if (unit == "h") return Millis(value * 3'600'000);
  return fail("expected a duration such as 500ms, 30s or 2m");
}

Status parse_listen(const std::string& text, Config& config) {
  // rfind splits at the last colon, so "[::1]:8787" gives host "[::1]" before the brackets are
  // stripped.
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return fail("expected HOST:PORT");
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // "localhost" is mapped to the IPv4 loopback. Port 0 is allowed here, unlike in Redis URLs.
  if (host == "localhost") host = "127.0.0.1";
  if (host.empty()) return fail("expected HOST:PORT");
  auto port = parse_count(text.substr(colon + 1), 0, 65535);
  if (!port) return fail("expected HOST:PORT with a port from 0 to 65535");
  config.listen_host = host;
  config.listen_port = static_cast<std::uint16_t>(*port);
  return {};
}

Status parse_geo_text(const std::string& text, Config& config) {
  std::size_t comma = text.find(',');
  if (comma == std::string::npos) return fail("expected LAT,LNG");
  char* end = nullptr;
  std::string lat_text = text.substr(0, comma);
  std::string lng_text = text.substr(comma + 1);
  double lat = std::strtod(lat_text.c_str(), &end);
  // The pieces are copies, so reaching the terminator means strtod used the whole piece; range
  // checks are left to parse_geo.
  if (lat_text.empty() || *end != '\0') return fail("expected LAT,LNG");
  double lng = std::strtod(lng_text.c_str(), &end);
  if (lng_text.empty() || *end != '\0') return fail("expected LAT,LNG");
  auto geo = parse_geo(Json{{"lat", lat}, {"lng", lng}});
  if (!geo) return geo.failure();
  config.geo = *geo;
  return {};
}

Status add_peer(const std::string& text, Config& config) {
  auto url = parse_ws_url(text);
  if (!url) return url.failure();
  if (url->secure) {
    return fail("federation peers are dialled over plain ws://; put wss:// links behind a proxy");
  }
  // The text is stored as given, not normalised.
  config.peers.push_back(text);
  return {};
}

Status add_turn_url(const std::string& text, Config& config) {
  if (!text.starts_with("turn:") && !text.starts_with("turns:")) {
    return fail("expected a turn: or turns: URL");
  }
  // Limited to 512 characters with no whitespace or double quotes; at most 16 URLs are kept.
  if (text.size() > 512 || text.find_first_of(" \t\r\n\"") != std::string::npos) {
    return fail("expected a turn: or turns: URL");
  }
  if (config.turn.urls.size() >= 16) return fail("at most 16 TURN URLs");
  config.turn.urls.push_back(text);
  return {};
}

// A repeatable flag's variable: a list separated by commas or spaces.
Status parse_list(const std::string& text, Config& config,
                  Status (*add)(const std::string&, Config&)) {
  // Example: "a,,b c" gives "a", "b" and "c". Empty pieces are skipped, and the first failing
  // entry stops the list.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(", ", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      if (auto added = add(text.substr(start, end - start), config); !added) return added;
    }
    start = end + 1;
  }
  return {};
}

Status parse_peer_list(const std::string& text, Config& config) {
  // A variable's list replaces whatever list was set before.
  config.peers.clear();
  return parse_list(text, config, add_peer);
}

Status parse_turn_list(const std::string& text, Config& config) {
  config.turn.urls.clear();
  return parse_list(text, config, add_turn_url);
}

// redis://HOST[:PORT], without credentials or a database number.
Status parse_redis_url(const std::string& text, Config& config) {
  constexpr std::string_view kScheme = "redis://";
  if (!text.starts_with(kScheme)) return fail("expected redis://HOST[:PORT]");
  std::string rest = text.substr(kScheme.size());
  // One trailing slash is allowed; any other path, a user, password, query or fragment is
  // rejected.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("@/?#") != std::string::npos) {
    return fail("expected redis://HOST[:PORT] (no user, password or database)");
  }
  RedisAddress address;
  std::string port_text;
  // Bracketed IPv6: "[::1]:6380" gives host "::1" and port 6380, while "[::1]x" fails.
  if (rest.starts_with("[")) {
    std::size_t close = rest.find(']');
    if (close == std::string::npos) return fail("expected redis://HOST[:PORT]");
    address.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return fail("expected redis://HOST[:PORT]");
      port_text = rest.substr(close + 2);
    }
  } else if (std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
    address.host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  } else {
    address.host = rest;
  }
  if (address.host.empty()) return fail("expected redis://HOST[:PORT]");
  // "host:" has empty port text, but its trailing colon still sends it to parse_count, which
  // fails. With no port, address.port keeps its default.
  if (!port_text.empty() || rest.ends_with(":")) {
    auto port = parse_count(port_text, 1, 65535);
    if (!port) return fail("expected redis://HOST[:PORT] with a port from 1 to 65535");
    address.port = static_cast<std::uint16_t>(*port);
  }
  config.redis = address;
  return {};
}

template <typename T, typename Field>
Status set_count(const std::string& text, Config& config, Field field, std::uint64_t min,
                 std::uint64_t max) {
  auto value = parse_count(text, min, max);
  if (!value) return value.failure();
  // field is a pointer to a member of Limits, and T is that member's type.
  config.limits.*field = static_cast<T>(*value);
  return {};
}

struct Option {
  const char* flag;
  const char* env;
  const char* help;
  // Null for --peer and --turn-url, which apply_option handles itself.
  std::function<Status(const std::string&, Config&)> apply;
};

Status set_millis(const std::string& text, Millis& out) {
  auto value = parse_duration(text);
  if (!value) return value.failure();
  out = *value;
  return {};
}

const std::vector<Option>& options() {
  // Built once on first call. This order is the order variables are applied and usage lists
  // options.
  static const std::vector<Option> kOptions = {
      {"--listen", "HUSHLANE_RELAY_LISTEN",
       "HOST:PORT to listen on (127.0.0.1:8787; port 0 picks one)", parse_listen},
      {"--public-url", "HUSHLANE_RELAY_PUBLIC_URL",
       "URL clients and nodes know this node by (ws://HOST:PORT of --listen)",
       [](const std::string& text, Config& config) -> Status {
         auto url = parse_ws_url(text);
         if (!url) return url.failure();
         // Only the parsed URL's origin is stored, not the text as given.
         config.public_url = url->origin();
         return {};
       }},
      {"--geo", "HUSHLANE_RELAY_GEO", "LAT,LNG location of this node for the network map",
       parse_geo_text},
      {"--ice-servers", "HUSHLANE_RELAY_ICE_SERVERS",
       "JSON array of ICE servers for clients, e.g. '[{\"urls\":\"stun:stun.example:3478\"}]' ([])",
       [](const std::string& text, Config& config) -> Status {
         // Non-throwing parse; invalid JSON gives a discarded value instead of an exception.
         Json value = Json::parse(text, nullptr, false);
         if (value.is_discarded()) return fail("ICE servers must be JSON");
         auto servers = parse_ice_servers(value);
         if (!servers) return servers.failure();
         config.ice_servers = std::move(servers).value();
         return {};
       }},
      {"--peer", "HUSHLANE_RELAY_PEERS",
       "ws:// URL of a node to federate with; repeat the flag (the variable takes a comma list)",
       nullptr},
      {"--federation-secret-file", "HUSHLANE_RELAY_FEDERATION_SECRET_FILE",
       "file holding the secret shared by federated nodes (at least 16 bytes)",
       [](const std::string& text, Config& config) -> Status {
         auto key = FederationKey::load(text);
         if (!key) return key.failure();
         config.federation_key = std::move(key).value();
         return {};
       }},
      {"--redis", "HUSHLANE_RELAY_REDIS",
       "redis://HOST[:PORT] of the cluster's Redis: nodes on it share presence and route signals "
       "(none: the node runs alone)",
       parse_redis_url},
      {"--presence-ttl", "HUSHLANE_RELAY_PRESENCE_TTL",
       "cluster presence lifetime; a dead node's peers leave within it and a third (30s, at "
       "least 1s)",
       [](const std::string& t, Config& c) -> Status {
         if (auto set = set_millis(t, c.presence_ttl); !set) return set;
         // At the 1s minimum, the cluster refreshes its keys every 333 ms.
         if (c.presence_ttl < Millis(1000)) return fail("expected at least 1s");
         return {};
       }},
      {"--turn-url", "HUSHLANE_RELAY_TURN_URLS",
       "turn: or turns: URL of a coturn server for clients; repeat the flag (the variable takes a "
       "comma list)",
       nullptr},
      {"--turn-secret-file", "HUSHLANE_RELAY_TURN_SECRET_FILE",
       "file holding coturn's static-auth-secret (at least 16 bytes)",
       [](const std::string& text, Config& config) -> Status {
         auto secret = TurnSecret::load(text);
         if (!secret) return secret.failure();
         config.turn.secret = std::move(secret).value();
         return {};
       }},
      {"--turn-lifetime", "HUSHLANE_RELAY_TURN_LIFETIME",
       "how long issued TURN credentials stay valid (24h; at least 1s)",
       [](const std::string& t, Config& c) -> Status {
         Millis lifetime{};
         if (auto set = set_millis(t, lifetime); !set) return set;
         if (lifetime < Millis(1000)) return fail("expected at least 1s");
         // Truncated to whole seconds, so "1500ms" gives 1s.
         c.turn.lifetime = std::chrono::duration_cast<std::chrono::seconds>(lifetime);
         return {};
       }},
      {"--max-connections", "HUSHLANE_RELAY_MAX_CONNECTIONS", "client connections (10000)",
       [](const std::string& t, Config& c) {
         return set_count<std::size_t>(t, c, &Limits::max_connections, 1, 1'000'000);
       }},
      {"--max-per-address", "HUSHLANE_RELAY_MAX_PER_ADDRESS", "client connections per IP (64)",
       [](const std::string& t, Config& c) {
         return set_count<std::size_t>(t, c, &Limits::max_per_address, 1, 1'000'000);
       }},
      {"--message-rate", "HUSHLANE_RELAY_MESSAGE_RATE", "messages per second per connection (100)",
       [](const std::string& t, Config& c) -> Status {
         auto v = parse_positive(t);
         if (!v) return v.failure();
         c.limits.message_rate = *v;
         return {};
       }},
      {"--message-burst", "HUSHLANE_RELAY_MESSAGE_BURST", "messages at once per connection (400)",
       [](const std::string& t, Config& c) -> Status {
         auto v = parse_positive(t);
         if (!v) return v.failure();
         c.limits.message_burst = *v;
         return {};
       }},
      {"--queue-bytes", "HUSHLANE_RELAY_QUEUE_BYTES",
       "unsent bytes per connection before it is dropped as too slow (1048576)",
       [](const std::string& t, Config& c) {
         // The 70,000-byte minimum is the lowest value accepted.
         return set_count<std::size_t>(t, c, &Limits::queue_bytes, 70'000, 1u << 30);
       }},
      {"--ping-interval", "HUSHLANE_RELAY_PING_INTERVAL", "time between pings (30s)",
       [](const std::string& t, Config& c) { return set_millis(t, c.limits.ping_interval); }},
      {"--pong-timeout", "HUSHLANE_RELAY_PONG_TIMEOUT", "time a ping waits for pong (10s)",
       [](const std::string& t, Config& c) { return set_millis(t, c.limits.pong_timeout); }},
      {"--auth-timeout", "HUSHLANE_RELAY_AUTH_TIMEOUT", "time to register and prove (15s)",
       [](const std::string& t, Config& c) { return set_millis(t, c.limits.auth_timeout); }},
      {"--max-listed-peers", "HUSHLANE_RELAY_MAX_LISTED_PEERS",
       "peers one client is told about, and peers in the map (256, at most 5000)",
       [](const std::string& t, Config& c) {
         return set_count<std::size_t>(t, c, &Limits::max_listed_peers, 1, 5000);
       }},
      {"--map-interval", "HUSHLANE_RELAY_MAP_INTERVAL", "least time between network maps (1s)",
       [](const std::string& t, Config& c) { return set_millis(t, c.limits.map_interval); }},
      {"--max-remote-peers", "HUSHLANE_RELAY_MAX_REMOTE_PEERS",
       "peers accepted from one linked node (20000)",
       [](const std::string& t, Config& c) {
         return set_count<std::size_t>(t, c, &Limits::max_remote_peers, 1, 1'000'000);
       }},
      {"--federation-retry", "HUSHLANE_RELAY_FEDERATION_RETRY",
       "first delay before redialling a lost federation peer (1s)",
       [](const std::string& t, Config& c) { return set_millis(t, c.limits.federation_retry); }},
      {"--log-level", "HUSHLANE_RELAY_LOG_LEVEL", "debug, info, warn or error (info)",
       [](const std::string& t, Config& c) -> Status {
         static const std::pair<const char*, log::Level> kLevels[] = {{"debug", log::Level::debug},
                                                                      {"info", log::Level::info},
                                                                      {"warn", log::Level::warn},
                                                                      {"error", log::Level::error}};
         for (const auto& [name, level] : kLevels) {
           // Exact, case-sensitive match against the four names.
           if (t == name) {
             c.log_level = level;
             return {};
           }
         }
         return fail("expected debug, info, warn or error");
       }},
  };
  return kOptions;
}

Status apply_option(const Option& option, const std::string& value, Config& config,
                    bool from_flag) {
  Status applied;
  // A flag adds one URL, while a variable gives a whole list that replaces the previous one.
  if (std::string(option.flag) == "--peer") {
    applied = from_flag ? add_peer(value, config) : parse_peer_list(value, config);
  } else if (std::string(option.flag) == "--turn-url") {
    applied = from_flag ? add_turn_url(value, config) : parse_turn_list(value, config);
  } else {
    applied = option.apply(value, config);
  }
  if (!applied) {
    // Example: "--listen: expected HOST:PORT" for a flag, or the variable name in its place for
    // the environment.
    return fail(std::string(from_flag ? option.flag : option.env) + ": " + applied.error());
  }
  return {};
}

}  // namespace

Result<Json> parse_ice_servers(const Json& value) {
  // Each entry is rebuilt with only urls, username and credential, so any other key is dropped.
  if (!value.is_array() || value.size() > 16) {
    return fail("ICE servers must be an array of at most 16 entries");
  }
  Json out = Json::array();
  for (const Json& entry : value) {
    if (!entry.is_object()) return fail("each ICE server must be an object");
    auto urls = entry.find("urls");
    bool urls_ok =
        urls != entry.end() && (urls->is_string() || (urls->is_array() && !urls->empty()));
    if (urls_ok && urls->is_array()) {
      // An array of urls passes only if every element is a string.
      for (const Json& url : *urls) urls_ok = urls_ok && url.is_string();
    }
    if (!urls_ok) return fail("each ICE server needs urls: a string or an array of strings");
    Json server{{"urls", *urls}};
    for (const char* key : {"username", "credential"}) {
      auto it = entry.find(key);
      if (it == entry.end()) continue;
      if (!it->is_string()) return fail(std::string("ICE server ") + key + " must be a string");
      server[key] = *it;
    }
    out.push_back(std::move(server));
  }
  return out;
}

Result<Config> parse_config(std::span<const std::string> args, const EnvLookup& env) {
  Config config;
  for (const Option& option : options()) {
    // An empty variable counts as unset.
    if (auto value = env(option.env); value && !value->empty()) {
      if (auto applied = apply_option(option, *value, config, false); !applied) {
        return applied.failure();
      }
    }
  }
  bool peers_from_flags = false;
  bool turn_from_flags = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      config.show_help = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // The "--name=value" form applies only to arguments starting with "--". Otherwise the next
    // argument is the value, even if it looks like a flag.
    if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const Option* option = nullptr;
    for (const Option& candidate : options()) {
      if (name == candidate.flag) option = &candidate;
    }
    if (!option) return fail("unknown option " + name + " (see --help)");
    if (!value) {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      value = args[++i];
    }
    // Only the first --peer flag clears the list; each later one adds to it.
    if (name == "--peer" && !peers_from_flags) {
      config.peers.clear();  // flags replace the environment's list
      peers_from_flags = true;
    }
    if (name == "--turn-url" && !turn_from_flags) {
      config.turn.urls.clear();
      turn_from_flags = true;
    }
    if (auto applied = apply_option(*option, *value, config, true); !applied) {
      return applied.failure();
    }
  }
  // Checked after all sources, because the options that depend on each other can come from
  // different places.
  if (!config.peers.empty() && !config.federation_key) {
    return fail("federation peers need --federation-secret-file");
  }
  if (!config.turn.urls.empty() && !config.turn.secret) {
    return fail("--turn-url needs --turn-secret-file");
  }
  if (config.turn.secret && config.turn.urls.empty()) {
    return fail("--turn-secret-file needs at least one --turn-url");
  }
  return config;
}

EnvLookup process_environment() {
  // getenv runs on each lookup, so the value is read when parse_config asks for it.
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::string usage() {
  std::string text =
      "usage: hushlane-relay [options]\n"
      "Relay node for hushlane: WebSocket signalling, proof of identity, federation.\n\n";
  for (const Option& option : options()) {
    text += "  " + std::string(option.flag) + "  (" + option.env + ")\n      " + option.help + "\n";
  }
  return text;
}

}  // namespace hushlane::relay
