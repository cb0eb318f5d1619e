// Serve mode end to end on 127.0.0.1 with a real client: the page's assets, the
// runtime configuration, the bridge's admission checks, command round trips (JSON text and
// binary chunk frames) and the connection's limits.

#include "serve/serve_server.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <fstream>
#include <thread>

#include "bridge/command_executor.h"
#include "bridge/command_registry.h"
#include "files/desktop_dir.h"
#include "page/content_policy.h"
#include "serve/chunk_frame.h"
#include "serve_test_client.h"
#include "test_support.h"

namespace hushlane::serve {
namespace {

namespace fs = std::filesystem;
using hushlane::testing::http_get;
using hushlane::testing::http_request;
using hushlane::testing::HttpReply;
using hushlane::testing::ScopedEnv;
using hushlane::testing::TempDir;
using hushlane::testing::WsClient;
namespace http = boost::beast::http;

constexpr std::size_t kTestMaxFrame = 4096;
constexpr std::size_t kLargeText = 20000;
const std::string kIndex = "<!doctype html><html><head></head><body>the page</body></html>";
const std::string kScript = "console.log('app')";

template <typename T>
void put_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A binary chunk request laid out as chunk_frame.h states, field by field.
std::string chunk_frame(std::uint32_t id, std::uint16_t command, const std::string& path,
                        std::uint64_t offset, std::uint32_t length, const std::string& data = "") {
  std::string out;
  put_le(out, id);
  put_le(out, command);
  put_le(out, static_cast<std::uint16_t>(path.size()));
  put_le(out, offset);
  put_le(out, length);
  return out + path + data;
}

class ServeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "web" / "assets");
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "web" / "index.html") << kIndex;
    std::ofstream(dir_ / "web" / "assets" / "app.js") << kScript;
    std::ofstream(dir_ / "outside" / "secret.txt") << "top secret";
    fs::create_symlink(dir_ / "outside" / "secret.txt", dir_ / "web" / "escape.txt");

    registry_.add("echo", {"text"}, [](std::string text) -> Result<Json> {
      return Json{{"echo", text}};
    });
    registry_.add("fails", {}, []() -> Result<Json> { return fail("it failed"); });
    registry_.add("large", {}, []() -> Result<Json> { return Json(std::string(kLargeText, 'x')); });
    executor_ = std::make_unique<bridge::CommandExecutor>(registry_);

    auto config = page::load_packaged_config(HUSHLANE_CONFIG_DIR);
    ASSERT_TRUE(config.ok()) << config.error();
    policy_ = page::content_policy_text(config->content_policy);
    ServeSettings settings;
    settings.web_root = dir_ / "web";
    settings.config = std::move(config).value();
    settings.max_frame = kTestMaxFrame;
    auto server = ServeServer::start(io_, *executor_, settings);
    ASSERT_TRUE(server.ok()) << server.error();
    server_ = std::move(server).value();
    port_ = server_->port();
    token_ = server_->page_url().substr(server_->page_url().find("#token=") + 7);
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    if (executor_) executor_->stop();
    server_.reset();
  }

  std::string bridge_target() const { return "/bridge?token=" + token_; }

  // A bridge connection that passed the checks.
  std::unique_ptr<WsClient> connect() {
    auto client = std::make_unique<WsClient>();
    EXPECT_EQ(client->open(port_, bridge_target()), 101u);
    return client;
  }

  Json call(WsClient& client, const std::string& request) {
    client.send(request);
    auto reply = client.receive();
    EXPECT_TRUE(reply.has_value());
    return reply ? Json::parse(*reply) : Json();
  }

  TempDir dir_;
  bridge::CommandRegistry registry_;
  std::unique_ptr<bridge::CommandExecutor> executor_;
  boost::asio::io_context io_;
  std::unique_ptr<ServeServer> server_;
  std::thread thread_;
  unsigned short port_ = 0;
  std::string token_;
  std::string policy_;
};

TEST_F(ServeServerTest, ServesThePageAndClientRoutesWithThePolicyHeader) {
  struct Case {
    const char* target;
    unsigned status;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", kIndex},
      {"/setup", 200, "text/html; charset=utf-8", kIndex},
      {"/unlock", 200, "text/html; charset=utf-8", kIndex},
      {"/assets/app.js?v=1", 200, "text/javascript; charset=utf-8", kScript},
      {"/assets/missing.js", 404, "text/plain; charset=utf-8", "not found"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = http_get(port_, c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.header("content-type"), c.type) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.header("content-security-policy"), policy_) << c.target;
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << c.target;
  }

  const HttpReply head = http_request(port_, "/assets/app.js", http::verb::head);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), std::to_string(kScript.size()));
  EXPECT_TRUE(head.body.empty());

  const HttpReply post = http_request(port_, "/", http::verb::post);
  EXPECT_EQ(post.status, 405u);
  EXPECT_EQ(post.header("allow"), "GET, HEAD");
  EXPECT_EQ(post.header("content-security-policy"), policy_);
}

TEST_F(ServeServerTest, RefusesPathsThatLeaveTheWebRoot) {
  for (const char* target :
       {"/../outside/secret.txt", "/assets/../../outside/secret.txt", "/%2e%2e/outside/secret.txt",
        "/assets/%2e%2e%2f%2e%2e%2foutside%2fsecret.txt", "/escape.txt", "//outside/secret.txt"}) {
    const HttpReply reply = http_get(port_, target);
    EXPECT_TRUE(reply.status == 400 || reply.status == 404) << target << ": " << reply.status;
    EXPECT_EQ(reply.body.find("top secret"), std::string::npos) << target;
    EXPECT_EQ(reply.header("content-security-policy"), policy_) << target;
  }
}

TEST_F(ServeServerTest, RuntimeConfigNamesTheBridgeAndNoResponseCarriesTheToken) {
  const HttpReply config = http_get(port_, "/runtime-config.json");
  ASSERT_EQ(config.status, 200u);
  EXPECT_EQ(config.header("content-type"), "application/json");
  const Json doc = Json::parse(config.body);
  EXPECT_EQ(doc["version"], "0.4.8");
  EXPECT_EQ(doc["bridgeUrl"], "ws://127.0.0.1:" + std::to_string(port_) + "/bridge");
  EXPECT_TRUE(doc.contains("relayUrl") && doc.contains("stunServer") &&
              doc.contains("ipLocationUrl"));

  ASSERT_EQ(token_.size(), 64u);
  std::vector<HttpReply> replies = {config, http_get(port_, "/"), http_get(port_, "/nothing.txt"),
                                    http_get(port_, "/bridge")};
  WsClient refused;
  EXPECT_EQ(refused.open(port_, "/bridge"), 403u);
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.body.find(token_), std::string::npos);
    for (const auto& [name, value] : reply.headers) {
      EXPECT_EQ(value.find(token_), std::string::npos) << name;
    }
  }
  EXPECT_EQ(refused.refusal_body().find(token_), std::string::npos);
}

TEST_F(ServeServerTest, RequestsNamingAnotherHostAreRefused) {
  // A foreign name resolving to 127.0.0.1 (DNS rebinding) gets nothing.
  const HttpReply reply = http_request(port_, "/runtime-config.json", http::verb::get, {},
                                       "evil.example:" + std::to_string(port_));
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(reply.body, "forbidden: Host not allowed");
}

TEST_F(ServeServerTest, BridgeRefusesBadTokenHostOrOriginBeforeTheUpgrade) {
  const std::string port = std::to_string(port_);
  struct Case {
    std::string target;
    std::optional<std::string> origin;
    std::optional<std::string> host;
    unsigned status;
  };
  const std::string wrong_token(64, token_[0] == 'a' ? 'b' : 'a');
  const std::vector<Case> cases = {
      {"/bridge", std::nullopt, std::nullopt, 403},
      {"/bridge?token=" + wrong_token, std::nullopt, std::nullopt, 403},
      {"/bridge?token=" + token_.substr(1), std::nullopt, std::nullopt, 403},
      {bridge_target(), "http://evil.example", std::nullopt, 403},
      {bridge_target(), "http://127.0.0.1:" + std::to_string(port_ + 1), std::nullopt, 403},
      {bridge_target(), std::nullopt, "evil.example:" + port, 403},
      {bridge_target(), "http://localhost:" + port, "localhost:" + port, 101},
      {bridge_target(), "http://127.0.0.1:" + port, std::nullopt, 101},
  };
  for (const auto& c : cases) {
    WsClient client;
    EXPECT_EQ(client.open(port_, c.target, c.origin, c.host), c.status)
        << c.target << " origin=" << c.origin.value_or("-") << " host=" << c.host.value_or("-");
  }
  // Without the upgrade, a good token still opens nothing.
  EXPECT_EQ(http_get(port_, bridge_target()).status, 400u);
}

TEST_F(ServeServerTest, BridgeRunsCommandsAndAnswersEveryRequest) {
  auto client = connect();
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"text":"hi"}})",
       R"({"id":1,"ok":true,"result":{"echo":"hi"}})"},
      {R"({"id":"two","cmd":"fails"})", R"({"id":"two","ok":false,"error":"it failed"})"},
      {R"({"id":3,"cmd":"nope","args":{}})",
       R"({"id":3,"ok":false,"error":"unknown command: nope"})"},
      {R"({"id":4,"cmd":"echo","args":{"text":5}})",
       R"({"id":4,"ok":false,"error":"invalid args `text` for command `echo`: expected a string"})"},
      {R"({"id":5,"cmd":"echo","args":{"text":)",
       R"({"id":null,"ok":false,"error":"invalid request: not valid JSON"})"},
      {R"({"id":6,"cmd":"plugin:dialog|open","args":{"directory":true}})",
       R"({"id":6,"ok":false,"error":"not supported in serve mode"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(*client, c.request).dump(), c.reply) << c.request;
}

TEST_F(ServeServerTest, BurstOfRequestsIsAnsweredInOrder) {
  // More requests than a connection may have pending: reading pauses and resumes, and
  // every reply arrives, in order.
  auto client = connect();
  constexpr int kRequests = 300;
  for (int i = 0; i < kRequests; ++i) {
    client->send(Json{{"id", i}, {"cmd", "echo"}, {"args", {{"text", std::to_string(i)}}}}.dump());
  }
  for (int i = 0; i < kRequests; ++i) {
    auto reply = client->receive();
    ASSERT_TRUE(reply.has_value()) << i;
    const Json doc = Json::parse(*reply);
    ASSERT_EQ(doc["id"], i);
    EXPECT_EQ(doc["result"]["echo"], std::to_string(i));
  }
}

TEST_F(ServeServerTest, AReplyTravelsAsOneFrame) {
  // The browser takes every frame apart on its own: a file chunk's reply cut into 4 KiB
  // frames cost it 22 of them.
  auto client = connect();
  client->send(R"({"id":1,"cmd":"large"})");
  const std::size_t reply_size =
      Json{{"id", 1}, {"ok", true}, {"result", std::string(kLargeText, 'x')}}.dump().size();
  unsigned char head[4] = {};
  boost::asio::read(client->stream().next_layer().socket(), boost::asio::buffer(head));
  EXPECT_EQ(head[0], 0x81);  // final frame, text
  ASSERT_EQ(head[1], 126);   // unmasked, a 16-bit length follows
  EXPECT_EQ(static_cast<std::size_t>(head[2] << 8 | head[3]), reply_size);
}

TEST_F(ServeServerTest, FrameOverTheLimitClosesTheConnection) {
  auto client = connect();
  auto request_of_size = [](std::size_t size) {
    const std::string head = R"({"id":1,"cmd":"echo","args":{"text":")";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  const Json at_limit = call(*client, request_of_size(kTestMaxFrame));
  EXPECT_EQ(at_limit["ok"], true);

  client->send(request_of_size(kTestMaxFrame + 1));
  boost::beast::error_code ec;
  EXPECT_FALSE(client->receive(&ec).has_value());
  EXPECT_EQ(ec, boost::beast::websocket::error::closed);
  EXPECT_EQ(client->close_reason().code, boost::beast::websocket::close_code::too_big);
}

TEST_F(ServeServerTest, ChunkFramesWriteAndReadRawBytes) {
  const fs::path desktop = dir_ / "Desktop";
  fs::create_directories(desktop);
  ScopedEnv desktop_env(files::kDesktopDirVariable, desktop.string());
  const std::string part = (desktop / "f.bin.part").string();
  std::ofstream(part).close();
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));  // NULs included

  auto client = connect();
  auto expect_reply = [&](std::uint32_t id, std::uint16_t command, const std::string& data) {
    auto reply = client->receive();
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(client->got_binary()) << *reply;
    std::string head;
    put_le(head, id);
    put_le(head, command);
    put_le(head, static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(*reply, head + data);
  };
  client->send_binary(chunk_frame(41, 2, part, 0, 1000, bytes));
  expect_reply(41, 2, "");
  client->send_binary(chunk_frame(42, 2, part, 1000, 3, "end"));
  expect_reply(42, 2, "");
  client->send_binary(chunk_frame(43, 1, part, 0, 2000));
  expect_reply(43, 1, bytes + "end");
  client->send_binary(chunk_frame(44, 1, part, 998, 4));
  expect_reply(44, 1, bytes.substr(998) + "en");
  client->send_binary(chunk_frame(45, 1, part, 5000, 10));
  expect_reply(45, 1, "");
}

TEST_F(ServeServerTest, BadChunkFramesAreAnsweredWithTheirIdAndTheConnectionLives) {
  const fs::path desktop = dir_ / "Desktop";
  ScopedEnv desktop_env(files::kDesktopDirVariable, desktop.string());
  const std::string missing = (dir_ / "missing.bin").string();
  const std::string header = chunk_frame(7, 1, "/x", 0, 4);
  struct Case {
    std::string frame;
    std::string reply;
  };
  const Case cases[] = {
      {std::string("\x07\x00", 2),
       R"({"id":null,"ok":false,"error":"invalid chunk frame: truncated header"})"},
      {header.substr(0, 19),
       R"({"id":7,"ok":false,"error":"invalid chunk frame: truncated header"})"},
      {chunk_frame(8, 9, "/x", 0, 4),
       R"({"id":8,"ok":false,"error":"invalid chunk frame: unknown command 9"})"},
      {chunk_frame(9, 0, "/x", 0, 4),
       R"({"id":9,"ok":false,"error":"invalid chunk frame: unknown command 0"})"},
      {chunk_frame(10, 1, "", 0, 4),
       R"({"id":10,"ok":false,"error":"invalid chunk frame: path length 0"})"},
      {chunk_frame(11, 2, "/x", 0, 262145), R"({"id":11,"ok":false,"error":"chunk too large"})"},
      {chunk_frame(12, 1, "/x", 0, 262145), R"({"id":12,"ok":false,"error":"chunk too large"})"},
      {chunk_frame(13, 2, "/x", 0, 10, "short"),
       R"({"id":13,"ok":false,"error":"invalid chunk frame: 27 bytes, expected 32"})"},
      {chunk_frame(14, 1, "/x", 0, 4, "tail"),
       R"({"id":14,"ok":false,"error":"invalid chunk frame: 26 bytes, expected 22"})"},
      {chunk_frame(15, 1, "/x", std::uint64_t{1} << 63, 4),
       R"({"id":15,"ok":false,"error":"invalid chunk frame: offset too large"})"},
      {chunk_frame(16, 1, std::string("/x\0y", 4), 0, 4),
       R"({"id":16,"ok":false,"error":"invalid chunk frame: path holds a NUL byte"})"},
      // Well-formed frames whose command fails answer with the command's own text.
      {chunk_frame(17, 1, missing, 0, 4),
       R"({"id":17,"ok":false,"error":"failed to open file: No such file or directory"})"},
      {chunk_frame(18, 2, (desktop / "x.txt").string(), 0, 1, "x"),
       R"({"id":18,"ok":false,"error":"not a part file: )" + (desktop / "x.txt").string() +
           R"("})"},
  };
  auto client = connect();
  for (const auto& c : cases) {
    client->send_binary(c.frame);
    auto reply = client->receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(client->got_binary());
    EXPECT_EQ(*reply, c.reply) << c.frame.size();
  }
  EXPECT_EQ(
      call(*client, R"({"id":19,"cmd":"echo","args":{"text":"still here"}})")["result"]["echo"],
      "still here");
}

TEST_F(ServeServerTest, ProcessExitStopsTheServerAfterItsReply) {
  auto client = connect();
  EXPECT_EQ(call(*client, R"({"id":9,"cmd":"plugin:process|exit","args":{"code":3}})").dump(),
            R"({"id":9,"ok":true,"result":null})");
  thread_.join();  // io_context::run returns once the server stopped it
  ASSERT_TRUE(server_->end().has_value());
  EXPECT_EQ(server_->end()->code, 3);
  EXPECT_FALSE(server_->end()->restart);
}

}  // namespace
}  // namespace hushlane::serve
