// Who may reach the loopback bridge, and which addresses serve mode may bind.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "page/plugin_call.h"
#include "serve/bridge_access.h"
#include "serve/serve_options.h"
#include "serve/serve_plugins.h"

namespace hushlane::serve {
namespace {

TEST(ServeBridgeToken, FreshLowercaseHexOf256Bits) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const auto token = BridgeToken::generate();
    ASSERT_EQ(token.hex().size(), 64u);
    EXPECT_EQ(token.hex().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(token.matches(token.hex()));
    seen.insert(token.hex());
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(ServeBridgeAccess, ChecksTokenHostAndOrigin) {
  const LoopbackEndpoint endpoint{"127.0.0.1", 4123};
  const BridgeToken token(std::string(64, 'a'));
  const std::string good = "/bridge?token=" + std::string(64, 'a');
  struct Case {
    std::string target;
    std::string host;
    std::optional<std::string> origin;
    const char* failure;  // nullptr: allowed
  };
  const std::vector<Case> cases = {
      {good, "127.0.0.1:4123", std::nullopt, nullptr},
      {good, "localhost:4123", "http://localhost:4123", nullptr},
      {good, "LOCALHOST:4123", "http://127.0.0.1:4123", nullptr},
      {good + "&v=1", "127.0.0.1:4123", "http://127.0.0.1:4123", nullptr},
      {"/bridge", "127.0.0.1:4123", std::nullopt, "bridge token missing"},
      {"/bridge?token=", "127.0.0.1:4123", std::nullopt, "bridge token wrong"},
      {"/bridge?token=" + std::string(64, 'b'), "127.0.0.1:4123", std::nullopt,
       "bridge token wrong"},
      {"/bridge?token=" + std::string(63, 'a'), "127.0.0.1:4123", std::nullopt,
       "bridge token wrong"},
      {"/bridge?token=" + std::string(64, 'A'), "127.0.0.1:4123", std::nullopt,
       "bridge token wrong"},
      {good + "&token=" + std::string(64, 'a'), "127.0.0.1:4123", std::nullopt,
       "bridge token missing"},
      {"/bridge?xtoken=" + std::string(64, 'a'), "127.0.0.1:4123", std::nullopt,
       "bridge token missing"},
      {good, "evil.example:4123", std::nullopt, "Host not allowed"},
      {good, "127.0.0.1:4124", std::nullopt, "Host not allowed"},
      {good, "127.0.0.1", std::nullopt, "Host not allowed"},
      {good, "", std::nullopt, "Host not allowed"},
      {good, "127.0.0.1:4123", "http://evil.example", "Origin not allowed"},
      {good, "127.0.0.1:4123", "null", "Origin not allowed"},
      {good, "127.0.0.1:4123", "https://127.0.0.1:4123", "Origin not allowed"},
      {good, "127.0.0.1:4123", "http://127.0.0.1:4124", "Origin not allowed"},
      {good, "127.0.0.1:4123", "", "Origin not allowed"},
      {"/other?token=" + std::string(64, 'a'), "127.0.0.1:4123", std::nullopt,
       "not the bridge path"},
  };
  for (const auto& c : cases) {
    const auto status =
        check_bridge_request(endpoint, token, c.target, c.host,
                             c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt);
    if (c.failure == nullptr) {
      EXPECT_TRUE(status.ok()) << c.target << " " << c.host << ": " << status.error();
    } else {
      ASSERT_FALSE(status.ok()) << c.target << " " << c.host;
      EXPECT_EQ(status.error(), c.failure) << c.target << " " << c.host;
    }
  }
}

TEST(ServeBridgeAccess, Ipv6LoopbackNamesItselfInBrackets) {
  const LoopbackEndpoint endpoint{"::1", 8080};
  EXPECT_EQ(endpoint.origin(), "http://[::1]:8080");
  EXPECT_TRUE(host_allowed(endpoint, "[::1]:8080"));
  EXPECT_TRUE(origin_allowed(endpoint, "http://localhost:8080"));
  EXPECT_FALSE(host_allowed(endpoint, "::1:8080"));
}

TEST(ServeOptions, HostMustBeLoopback) {
  struct Case {
    const char* host;
    const char* bound;  // nullptr: refused
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"localhost", "127.0.0.1"},
      {"127.8.9.10", "127.8.9.10"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"0.0.0.0", nullptr},
      {"192.168.1.5", nullptr},
      {"::", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto address = loopback_address(c.host);
    if (c.bound) {
      ASSERT_TRUE(address.ok()) << c.host;
      EXPECT_EQ(*address, c.bound);
    } else {
      ASSERT_FALSE(address.ok()) << c.host;
      EXPECT_EQ(address.error(), std::string("--host must be a loopback address: ") + c.host);
    }
  }
}

TEST(ServeOptions, ParsesServeAndStdioCommandLines) {
  {
    const char* argv[] = {"hushlane-serve", "--port", "0",          "--host", "localhost",
                          "--web-root",     "/w",     "--data-dir", "/d"};
    auto options = parse_serve_options(9, argv);
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_FALSE(options->stdio);
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->host, "127.0.0.1");
    EXPECT_EQ(options->web_root, std::filesystem::path("/w"));
    EXPECT_EQ(options->data_dir, "/d");
  }
  struct Case {
    std::vector<const char*> args;
    const char* failure;
  };
  const std::vector<Case> failures = {
      {{"--port", "65536"}, "--port must be a number from 0 to 65535: 65536"},
      {{"--port", "12x"}, "--port must be a number from 0 to 65535: 12x"},
      {{"--port"}, "--port needs a number"},
      {{"--host", "0.0.0.0"}, "--host must be a loopback address: 0.0.0.0"},
      {{"--stdio", "--port", "1"}, "--stdio cannot be combined with --port, --host or --web-root"},
      {{"--verbose"}, "unknown argument: --verbose"},
  };
  for (const auto& c : failures) {
    std::vector<const char*> argv = {"hushlane-serve"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto options = parse_serve_options(static_cast<int>(argv.size()), argv.data());
    ASSERT_FALSE(options.ok()) << c.failure;
    EXPECT_EQ(options.error(), c.failure);
  }
}

TEST(ServePlugins, OnlyTheProcessPluginIsServed) {
  struct Case {
    const char* cmd;
    Json args;
    std::optional<std::string> failure;
    std::optional<ProcessEnd> then;
  };
  const std::vector<Case> cases = {
      {"plugin:process|exit", Json::object(), std::nullopt, ProcessEnd{0, false}},
      {"plugin:process|exit", Json{{"code", 7}}, std::nullopt, ProcessEnd{7, false}},
      {"plugin:process|exit", Json{{"code", "7"}},
       "invalid args `code` for command `plugin:process|exit`: expected an integer from "
       "-2147483648 to 2147483647",
       std::nullopt},
      {"plugin:process|restart", nullptr, std::nullopt, ProcessEnd{0, true}},
      {"plugin:dialog|open", Json{{"directory", true}}, "not supported in serve mode",
       std::nullopt},
      {"plugin:notification|notify", Json{{"title", "t"}}, "not supported in serve mode",
       std::nullopt},
      {"plugin:process", nullptr, "not supported in serve mode", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = answer_serve_plugin(c.cmd, c.args);
    if (c.failure) {
      ASSERT_FALSE(answer.result.ok()) << c.cmd;
      EXPECT_EQ(answer.result.error(), *c.failure);
    } else {
      ASSERT_TRUE(answer.result.ok()) << c.cmd << ": " << answer.result.error();
      EXPECT_TRUE(answer.result->is_null());
    }
    ASSERT_EQ(answer.then.has_value(), c.then.has_value()) << c.cmd;
    if (c.then) {
      EXPECT_EQ(answer.then->code, c.then->code);
      EXPECT_EQ(answer.then->restart, c.then->restart);
    }
  }
  EXPECT_FALSE(page::parse_plugin_call("db_get_groups").has_value());
  EXPECT_EQ(page::parse_plugin_call("plugin:dialog|open")->op, "open");
}

}  // namespace
}  // namespace hushlane::serve
