// The hushlane-serve program in serve mode: what it prints, that the printed address
// opens the page and the bridge, and how the process plug-in ends or restarts it.

#include "serve_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "serve_test_client.h"
#include "test_support.h"

namespace hushlane::serve {
namespace {

using hushlane::testing::http_get;
using hushlane::testing::ServeProcess;
using hushlane::testing::TempDir;
using hushlane::testing::WsClient;

struct Address {
  unsigned short port = 0;
  std::string token;
};

Address parse_url(const std::string& url) {
  static const std::regex pattern(R"(^http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})$)");
  std::smatch match;
  if (!std::regex_match(url, match, pattern)) {
    ADD_FAILURE() << "unexpected address: " << url;
    return {};
  }
  return {static_cast<unsigned short>(std::stoi(match[1])), match[2]};
}

TEST(ServeProcess, PrintsTheAddressAfterSetupAndEndsOnRequest) {
  TempDir dir;
  std::filesystem::create_directories(dir / "web");
  std::ofstream(dir / "web" / "index.html") << "<html><head></head><body>served</body></html>";
  ServeProcess serve(
      {"--port", "0", "--data-dir", (dir / "data").string(), "--web-root", (dir / "web").string()});

  std::vector<std::string> setup;
  const auto url = serve.url(&setup);
  ASSERT_TRUE(url.has_value());
  ASSERT_FALSE(setup.empty());
  EXPECT_EQ(setup.back().rfind("[db] cr-sqlite extension", 0), 0u) << setup.back();
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "hushlane.db"));
  const Address first = parse_url(*url);

  EXPECT_EQ(http_get(first.port, "/").body, "<html><head></head><body>served</body></html>");
  {
    WsClient client;
    ASSERT_EQ(client.open(first.port, "/bridge?token=" + first.token), 101u);
    client.send(R"({"id":1,"cmd":"no_such_command"})");
    EXPECT_EQ(client.receive().value_or(""),
              R"({"id":1,"ok":false,"error":"unknown command: no_such_command"})");

    // Restart: the same program starts again and prints a new address with a new token.
    client.send(R"({"id":2,"cmd":"plugin:process|restart"})");
    EXPECT_EQ(client.receive().value_or(""), R"({"id":2,"ok":true,"result":null})");
  }
  const auto restarted_url = serve.url();
  ASSERT_TRUE(restarted_url.has_value());
  const Address second = parse_url(*restarted_url);
  EXPECT_NE(second.token, first.token);
  {
    WsClient stale;
    EXPECT_EQ(stale.open(second.port, "/bridge?token=" + first.token), 403u);
    WsClient client;
    ASSERT_EQ(client.open(second.port, "/bridge?token=" + second.token), 101u);
    client.send(R"({"id":3,"cmd":"plugin:process|exit","args":{"code":5}})");
    EXPECT_EQ(client.receive().value_or(""), R"({"id":3,"ok":true,"result":null})");
  }
  EXPECT_EQ(serve.wait(), 5);
}

TEST(ServeProcess, RefusesToListenBeyondLoopback) {
  TempDir dir;
  ServeProcess serve({"--host", "0.0.0.0", "--data-dir", (dir / "data").string()});
  EXPECT_FALSE(serve.url().has_value());
  EXPECT_EQ(serve.wait(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

}  // namespace
}  // namespace hushlane::serve
