// Configuration from flags and environment, and the checks that refuse bad values.

#include "config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace hushlane::relay {
namespace {

// Builds a fake environment from a fixed map. The lambda captures the map by value, so the lookup
// stays valid after the caller's temporary map is gone. A name missing from the map reads as unset
// (nullopt), not as an empty string.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Thin wrapper so every test calls `parse_config` the same way.
Result<Config> parse(const std::vector<std::string>& args, const EnvLookup& env) {
  return parse_config(args, env);
}

// With no flags and no environment, the config must come out with loopback host, port 8787, no ICE
// servers and no federation key.
TEST(Config, DefaultsListenOnLoopback8787) {
  auto config = parse({}, env_of({}));
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->listen_host, "127.0.0.1");
  EXPECT_EQ(config->listen_port, 8787);
  EXPECT_TRUE(config->ice_servers.empty());
  EXPECT_FALSE(config->federation_key);
}

TEST(Config, FlagsOverrideEnvironment) {
  std::vector<std::string> args = {"--listen", "0.0.0.0:9000", "--ping-interval=250ms",
                                   "--public-url", "wss://relay.example.org/"};
  auto config = parse(args, env_of({{"HUSHLANE_RELAY_LISTEN", "127.0.0.1:1"},
                                    {"HUSHLANE_RELAY_GEO", "48.1,11.6"},
                                    {"HUSHLANE_RELAY_MAX_PER_ADDRESS", "5"}}));
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->listen_host, "0.0.0.0");
  EXPECT_EQ(config->listen_port, 9000);
  EXPECT_EQ(config->limits.ping_interval, Millis(250));
  EXPECT_EQ(config->public_url, "wss://relay.example.org");
  EXPECT_EQ(config->geo, (GeoPoint{48.1, 11.6}));
  EXPECT_EQ(config->limits.max_per_address, 5u);
}

// Every case must fail, and its error must start with the flag or variable that carried the bad
// value. Examples: a listen address without a port, port 70000 above 65535, an http URL, latitude
// 91, an ICE entry using "url" instead of "urls", an ICE object instead of an array, a duration
// without a number, and peers without a secret file.
TEST(Config, RefusesBadValuesNamingTheSource) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {{"--listen", "nohost"}, {}, "--listen:"},
      {{"--listen", "127.0.0.1:70000"}, {}, "--listen:"},
      {{}, {{"HUSHLANE_RELAY_PUBLIC_URL", "http://x"}}, "HUSHLANE_RELAY_PUBLIC_URL:"},
      {{"--geo", "91,0"}, {}, "--geo:"},
      {{"--ice-servers", R"([{"url":"stun:x"}])"}, {}, "--ice-servers:"},
      {{"--ice-servers", R"({"urls":"stun:x"})"}, {}, "--ice-servers:"},
      {{"--ping-interval", "soon"}, {}, "--ping-interval:"},
      {{"--max-listed-peers", "5001"}, {}, "--max-listed-peers:"},
      {{"--peer", "ws://127.0.0.1:9"}, {}, "federation peers need --federation-secret-file"},
      {{"--bogus"}, {}, "unknown option --bogus"},
      {{"--listen"}, {}, "--listen needs a value"},
  };
  for (const Case& c : cases) {
    auto config = parse(c.args, env_of(c.env));
    // Printing the args names the case that unexpectedly parsed.
    ASSERT_FALSE(config.ok()) << testing::PrintToString(c.args);
    EXPECT_TRUE(config.error().starts_with(c.error_prefix)) << config.error();
  }
}

TEST(Config, FederationSecretFileAndPeers) {
  // The process id in the directory name keeps concurrent test runs from sharing files.
  auto dir =
      std::filesystem::temp_directory_path() / ("relay-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name) << content;
    // Each secret file is left readable and writable by its owner only.
    std::filesystem::permissions(
        dir / name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return (dir / name).string();
  };
  std::string good = write("good", "a shared secret of enough length\n");
  std::string short_one = write("short", "too short\n");

  auto config = parse({"--federation-secret-file", good, "--peer", "ws://10.0.0.2:8787", "--peer",
                       "ws://10.0.0.3:8787"},
                      env_of({{"HUSHLANE_RELAY_PEERS", "ws://ignored:1"}}));
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_TRUE(config->federation_key);
  EXPECT_EQ(config->peers, (std::vector<std::string>{"ws://10.0.0.2:8787", "ws://10.0.0.3:8787"}));

  auto from_env = parse({}, env_of({{"HUSHLANE_RELAY_FEDERATION_SECRET_FILE", good},
                                    {"HUSHLANE_RELAY_PEERS", "ws://a:1, ws://b:2"}}));
  ASSERT_TRUE(from_env.ok()) << from_env.error();
  EXPECT_EQ(from_env->peers, (std::vector<std::string>{"ws://a:1", "ws://b:2"}));

  // "too short\n" is 10 bytes, below the 16-byte minimum the error names.
  auto weak = parse({"--federation-secret-file", short_one}, env_of({}));
  ASSERT_FALSE(weak.ok());
  EXPECT_NE(weak.error().find("at least 16 bytes"), std::string::npos);
  // A wss peer is refused even though the secret file is good.
  auto secure_peer = parse({"--federation-secret-file", good, "--peer", "wss://x:1"}, env_of({}));
  EXPECT_FALSE(secure_peer.ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hushlane::relay
