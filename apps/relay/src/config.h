#pragma once
// Node configuration from command-line flags and HUSHLANE_RELAY_* environment variables
// (a flag wins over its variable). Every value is checked here; the node trusts the result.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "federation_auth.h"
#include "geo.h"
#include "log.h"
#include "turn_credentials.h"

namespace hushlane::relay {

using Millis = std::chrono::milliseconds;

struct Limits {
  std::size_t max_connections = 10000;  // client sockets on this node
  std::size_t max_per_address = 64;     // client sockets from one IP address
  double message_rate = 100;            // messages per second per connection, sustained
  double message_burst = 400;           // and at once
  double error_rate = 5;                // error replies per second per connection, sustained
  double error_burst = 20;              // and at once; past them a refusal goes unanswered
  std::size_t queue_bytes = 1 << 20;    // unsent bytes before a slow client is dropped
  std::size_t queue_messages = 4096;    // unsent messages before a slow client is dropped
  Millis ping_interval{30000};          // quiet time between pings
  Millis pong_timeout{10000};           // a ping without pong for this long closes
  Millis auth_timeout{15000};           // register plus proof must finish within this
  std::size_t max_listed_peers = 256;   // peers one client is told about (peer-list + joins)
  Millis map_interval{1000};            // network-map broadcasts at most this often
  std::size_t map_bytes_per_second = 32u << 20;  // slows map broadcasts on big nodes
  std::size_t max_remote_peers = 20000;          // peers accepted from one linked node
  Millis federation_retry{1000};                 // first redial delay; doubles up to 30 s
};

// Where the cluster's Redis listens: redis://HOST[:PORT] (HOST an address or a name resolved
// once at start).
struct RedisAddress {
  std::string host;
  std::uint16_t port = 6379;
};

struct Config {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8787;
  std::string public_url;  // empty: ws://{listen host}:{bound port}
  std::optional<GeoPoint> geo;
  Json ice_servers = Json::array();
  std::vector<std::string> peers;                       // federation peers to dial (ws:// URLs)
  std::shared_ptr<const FederationKey> federation_key;  // none: federation is off
  Limits limits;
  std::optional<RedisAddress> redis;  // none: the node runs alone
  Millis presence_ttl{30000};         // a dead cluster node's peers stay listed at most this long
  TurnConfig turn;
  log::Level log_level = log::Level::info;
  bool show_help = false;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the environment first, then the flags ("--name value" or "--name=value").
Result<Config> parse_config(std::span<const std::string> args, const EnvLookup& env);
EnvLookup process_environment();
std::string usage();

// Checks an ICE server list: an array of at most 16 objects with `urls` (a string or an array
// of strings) and optional string `username` and `credential`; returns only those members.
Result<Json> parse_ice_servers(const Json& value);

}  // namespace hushlane::relay
