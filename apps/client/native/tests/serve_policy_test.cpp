// The packaged configuration, the content policy in its header and <meta> forms, and the
// runtime configuration document.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "page/content_policy.h"
#include "page/packaged_config.h"
#include "page/runtime_config.h"
#include "test_support.h"

namespace hushlane::page {
namespace {

using hushlane::testing::ScopedEnv;
using hushlane::testing::TempDir;

PackagedConfig shipped_config() {
  auto config = load_packaged_config(HUSHLANE_CONFIG_DIR);
  EXPECT_TRUE(config.ok()) << (config ? "" : config.error());
  return config.ok() ? *config : PackagedConfig{};
}

TEST(ServePackagedConfig, ShippedConfigurationHoldsTheProductValues) {
  const auto config = shipped_config();
  EXPECT_EQ(config.product_name, "hushlane");
  EXPECT_EQ(config.version, "0.4.8");
  EXPECT_EQ(config.identifier, "com.hushlane.desktop");
  EXPECT_EQ(config.description, "hushlane — decentralized encrypted P2P communication");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "hushlane");
  EXPECT_EQ(config.window.width, 768);
  EXPECT_EQ(config.window.height, 600);
  EXPECT_EQ(config.page, "index.html");
  EXPECT_EQ(config.dev_server_url, "http://localhost:1338");
  EXPECT_EQ(config.relay_url, "ws://127.0.0.1:8787");
  EXPECT_EQ(config.stun_server, "stun:stun.l.google.com:19302");
  // No IP location service by default: the page asks no one where the machine is.
  EXPECT_EQ(config.ip_location_url, "");
}

TEST(ServePackagedConfig, BrokenFilesFailNamingFileAndProblem) {
  struct Case {
    const char* defaults;
    const char* policy;
    const char* expected;
  };
  const std::string good_defaults = [] {
    std::ifstream in(std::string(HUSHLANE_CONFIG_DIR) + "/defaults.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const Case cases[] = {
      {"{", R"({"default-src":["'self'"]})",
       "packaged configuration: defaults.json: not valid JSON"},
      {R"({"productName":"hushlane"})", R"({"default-src":["'self'"]})",
       "packaged configuration: defaults.json: `identifier` must be a non-empty string"},
      {good_defaults.c_str(), R"({"script-src":["'self' https://evil.example"]})",
       "packaged configuration: content_policy.json: `script-src` holds a source that is not "
       "one token"},
      {good_defaults.c_str(), R"({"script-src; img-src":["*"]})",
       "packaged configuration: content_policy.json: bad directive name `script-src; img-src`"},
      {good_defaults.c_str(), R"({"script-src":[]})",
       "packaged configuration: content_policy.json: `script-src` must list at least one "
       "source"},
      {R"({"productName":"hushlane","identifier":"com.hushlane.desktop","description":"d",)"
       R"("page":"index.html","devServerUrl":"http://localhost:1338","relayUrl":"ws://r",)"
       R"("stunServer":"stun:s","ipLocationUrl":"http://geo.example/json/",)"
       R"("window":{"label":"main","title":"t","width":1,"height":1}})",
       R"({"default-src":["'self'"]})",
       "packaged configuration: defaults.json: `ipLocationUrl` must be empty or an https URL "
       "(http to this machine only)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::ofstream(dir / "defaults.json") << c.defaults;
    std::ofstream(dir / "content_policy.json") << c.policy;
    auto config = load_packaged_config(dir.path());
    ASSERT_FALSE(config.ok()) << c.expected;
    EXPECT_EQ(config.error(), c.expected);
  }
}

TEST(ServeContentPolicy, HeaderTextListsEveryDirectiveInOrder) {
  const std::string text = content_policy_text(shipped_config().content_policy);
  EXPECT_EQ(text,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: hushlane://files; connect-src 'self' ws://localhost:* "
            "ws://127.0.0.1:* "
            "http://localhost:* http://127.0.0.1:* wss:; font-src 'self' data:; "
            "worker-src 'self' blob:");
}

TEST(ServeContentPolicy, MetaElementBecomesTheFirstElementOfHead) {
  const std::string meta =
      R"(<meta http-equiv="Content-Security-Policy" content="script-src 'self' &quot;x&quot;">)";
  struct Case {
    const char* html;
    std::string expected;
  };
  const Case cases[] = {
      {R"(<!doctype html><html lang="en"><head><meta charset="UTF-8"><script src="/a.js"></script></head></html>)",
       R"(<!doctype html><html lang="en"><head>)" + meta +
           R"(<meta charset="UTF-8"><script src="/a.js"></script></head></html>)"},
      {R"(<HTML><HEAD data-x="1"><title>t</title></HEAD></HTML>)",
       R"(<HTML><HEAD data-x="1">)" + meta + "<title>t</title></HEAD></HTML>"},
      // A <header> is not the head; a commented-out <head> does not count either.
      {R"(<html><!-- <head> --><body><header>x</header></body></html>)",
       "<html><head>" + meta + R"(</head><!-- <head> --><body><header>x</header></body></html>)"},
      {R"(<!DOCTYPE html><script>alert(1)</script>)",
       "<!DOCTYPE html><head>" + meta + "</head><script>alert(1)</script>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inject_policy_meta(c.html, R"(script-src 'self' "x")"), c.expected) << c.html;
  }
}

TEST(ServeRuntimeConfig, PackagedDefaultsWithEnvironmentOverrides) {
  const auto config = shipped_config();
  {
    ScopedEnv relay("HUSHLANE_RELAY_URL", std::nullopt);
    ScopedEnv stun("HUSHLANE_STUN_SERVER", "");
    ScopedEnv ip("HUSHLANE_IP_LOCATION_URL", std::nullopt);
    EXPECT_EQ(runtime_config(config, std::nullopt).dump(),
              R"({"version":"0.4.8","relayUrl":"ws://127.0.0.1:8787",)"
              R"("stunServer":"stun:stun.l.google.com:19302",)"
              R"("ipLocationUrl":""})");
  }
  ScopedEnv relay("HUSHLANE_RELAY_URL", "wss://relay.example:443");
  ScopedEnv stun("HUSHLANE_STUN_SERVER", "stun:127.0.0.1:3478");
  ScopedEnv ip("HUSHLANE_IP_LOCATION_URL", "http://127.0.0.1:9/json");
  EXPECT_EQ(runtime_config(config, "ws://127.0.0.1:4000/bridge").dump(),
            R"({"version":"0.4.8","relayUrl":"wss://relay.example:443",)"
            R"("stunServer":"stun:127.0.0.1:3478","ipLocationUrl":"http://127.0.0.1:9/json",)"
            R"("bridgeUrl":"ws://127.0.0.1:4000/bridge"})");
}

TEST(ServeContentPolicy, ServiceOriginIsTheSchemeAndHostOfAnHttpsUrl) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://ipapi.co/json/", "https://ipapi.co"},
      {"HTTPS://Geo.Example:8443/json/?key=1#x", "https://geo.example:8443"},
      {"https://[2001:DB8::1]:443/json", "https://[2001:db8::1]:443"},
      {"http://127.0.0.1:9/json", "http://127.0.0.1:9"},
      {"http://localhost/json", "http://localhost"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      // Plain http leaves the machine only over https.
      {"http://geo.example/json/", std::nullopt},
      {"ftp://geo.example/", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https://user:secret@geo.example/", std::nullopt},
      {"https://user@geo.example/", std::nullopt},
      {"https://geo.example:/json", std::nullopt},
      {"https://geo.example:99999x/", std::nullopt},
      {"https://[::1/", std::nullopt},
      // Nothing that could end the source or add a directive reaches the policy.
      {"https://geo.example; script-src *", std::nullopt},
      {"https://geo.example'/", std::nullopt},
      {"https://*.example/", std::nullopt},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(service_origin(url), origin) << url;
}

TEST(ServeContentPolicy, PageMayAskTheConfiguredIpLocationServiceOnly) {
  auto config = shipped_config();
  const std::string packaged = content_policy_text(config.content_policy);
  const std::string connect = "http://127.0.0.1:* wss:";
  {
    ScopedEnv ip("HUSHLANE_IP_LOCATION_URL", std::nullopt);
    EXPECT_EQ(page_content_policy(config), packaged);
    config.ip_location_url = "https://geo.example/json/";
    EXPECT_NE(page_content_policy(config).find(connect + " https://geo.example;"),
              std::string::npos)
        << page_content_policy(config);
  }
  {
    ScopedEnv ip("HUSHLANE_IP_LOCATION_URL", "https://other.example:8443/json/");
    const std::string policy = page_content_policy(config);
    EXPECT_NE(policy.find(connect + " https://other.example:8443;"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("geo.example"), std::string::npos) << policy;
  }
  {
    ScopedEnv ip("HUSHLANE_IP_LOCATION_URL", "https://x.example; script-src *");
    EXPECT_EQ(page_content_policy(config), packaged);
  }
}

}  // namespace
}  // namespace hushlane::page
