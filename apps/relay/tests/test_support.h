#pragma once
// Real nodes on 127.0.0.1 (ephemeral ports, own thread) and real WebSocket clients with
// time-bounded reads, for the relay's tests.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "base/result.h"
#include "config.h"
#include "net.h"
#include "node.h"

// Fails the test with the failure text when a Result-returning expression failed.
#define ASSERT_OK(expr)                                         \
  do {                                                          \
    auto&& result_ = (expr);                                    \
    ASSERT_TRUE(result_.ok()) << #expr ": " << result_.error(); \
  } while (0)

namespace hushlane::relay::testing {

using namespace std::chrono_literals;

// Config for a node on an ephemeral port, quiet logs.
Config test_config();
// The same with federation enabled under `secret`.
Config federated_config(std::string secret);

// A node serving on its own thread until destroyed.
class NodeRunner {
 public:
  explicit NodeRunner(Config config);
  ~NodeRunner();
  void stop();
  std::uint16_t port() const { return node_->port(); }
  std::string url() const { return node_->public_url(); }
  RelayNode& node() { return *node_; }

 private:
  std::unique_ptr<RelayNode> node_;
  std::thread thread_;
};

// An Ed25519 identity; its peer ID is the public key in hex.
struct TestIdentity {
  TestIdentity();
  std::string peer_id;
  std::array<std::uint8_t, 64> secret_key{};
  // Signature (hex) of the relay-challenge context and the nonce bytes given as hex: the
  // answer the node accepts.
  std::string sign_nonce(const std::string& nonce_hex) const;
  // Signature (hex) of `context` and the nonce bytes, without any context when it is empty.
  std::string sign_nonce_under(std::string_view context, const std::string& nonce_hex) const;
};

struct CloseInfo {
  int code = 0;  // 0: the socket ended without a close frame
  std::string reason;
};

class TestClient {
 public:
  static std::unique_ptr<TestClient> connect(std::uint16_t port, const std::string& path = "/");
  ~TestClient();

  void send(const Json& message);
  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);

  // The next text frame as JSON; a failure on timeout, close or unparsable text.
  Result<Json> next(std::chrono::milliseconds timeout = 5s);
  // Skips frames of other types (network-map, ping, ...) until one of `type` arrives.
  Result<Json> next_of(const std::string& type, std::chrono::milliseconds timeout = 5s);
  // Reads until the node closes the connection; fails if a frame of `forbidden` type arrives
  // first or nothing ends within the timeout.
  Result<CloseInfo> closed(std::chrono::milliseconds timeout = 5s,
                           const std::string& forbidden = "");

  // register, challenge, challenge-response; returns the peer-list that follows ice-servers.
  Result<Json> join(const TestIdentity& identity, const std::string& name = "tester",
                    const std::string& device = "device-1");
  // Sends a probe and returns the error text it gets back; every frame before the reply is
  // checked against `forbidden` (a message type that must not have arrived).
  Result<std::string> probe(const std::string& forbidden = "");
  void answer_pings(bool on) { answer_pings_ = on; }

 private:
  TestClient() = default;
  Result<std::string> read_text(std::chrono::milliseconds timeout);

  asio::io_context io_;
  std::unique_ptr<websocket::stream<tcp::socket>> ws_;
  beast::flat_buffer buffer_;
  bool answer_pings_ = false;
  bool reading_ = false;
  bool read_done_ = false;
  beast::error_code read_error_;
  std::optional<CloseInfo> close_;
};

// A plain HTTP GET on 127.0.0.1; returns the response.
http::response<http::string_body> http_get(std::uint16_t port, const std::string& target);

// Polls `condition` every 10 ms until it holds or the timeout passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);

// Signal payloads as clients send them.
Json offer_payload(const std::string& sdp = "v=0");

}  // namespace hushlane::relay::testing
