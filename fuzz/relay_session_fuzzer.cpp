// A real node on 127.0.0.1 fed random frame sequences over real WebSockets: on a client
// connection before registration, on one that has proven its identity (so that signal and
// geo-update reach the hub), and on the federation endpoint before the handshake. Whatever
// arrives, the node's thread must survive and keep answering.
//
// Input: byte 0 picks the endpoint and frame kind, the rest is split into frames at 0xFF.

#include <sodium.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

using namespace hushlane;
using namespace hushlane::relay;
using namespace hushlane::relay::testing;
using namespace std::chrono_literals;

namespace {

class FuzzClient {
 public:
  FuzzClient(std::uint16_t port, const std::string& path) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong_ = true;
    });
  }

  // False once the node has closed the connection.
  bool send(std::string_view frame, bool binary) {
    beast::error_code ec;
    ws_.binary(binary);
    ws_.write(asio::buffer(frame.data(), frame.size()), ec);
    return !ec;
  }

  // The next text frame, or "" on close, error or timeout.
  std::string next(std::chrono::milliseconds timeout) {
    std::string text;
    bool done = false;
    buffer_.clear();
    ws_.async_read(buffer_, [&](beast::error_code ec, std::size_t) {
      done = true;
      if (ec) {
        closed_ = true;
      } else {
        text = beast::buffers_to_string(buffer_.data());
      }
    });
    run_until([&] { return done; }, timeout);
    return text;
  }

  // Sends a ping and reads until its pong: every frame sent before it has been handled.
  void sync() {
    beast::error_code ec;
    pong_ = false;
    ws_.ping({}, ec);
    if (ec) return;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!pong_ && !closed_ && std::chrono::steady_clock::now() < deadline) {
      (void)next(2s);
    }
  }

 private:
  template <typename Done>
  void run_until(Done done, std::chrono::milliseconds timeout) {
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (io_.run_one_for(deadline - std::chrono::steady_clock::now()) == 0) break;
      if (pong_ && !done()) {
        // The pong arrived inside the pending read: cancel that read and drain its handler.
        ws_.next_layer().cancel();
        io_.run();
        return;
      }
    }
    if (!done()) {
      ws_.next_layer().cancel();
      io_.run();
      closed_ = true;  // nothing more can be expected from a connection that went quiet
    }
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  bool pong_ = false;
  bool closed_ = false;
};

Config fuzz_config() {
  Config config = federated_config("fuzz-federation-secret-0123456789abcdef");
  config.limits.max_per_address = 1u << 20;  // every fuzz connection comes from 127.0.0.1
  return config;
}

NodeRunner& node() {
  static NodeRunner* runner = new NodeRunner(fuzz_config());
  return *runner;
}

// register, challenge, signed answer; false when no challenge came back.
bool join(FuzzClient& client, const TestIdentity& identity) {
  client.send(Json{{"type", "register"},
                   {"peerId", identity.peer_id},
                   {"displayName", "fuzz"},
                   {"deviceId", "fuzz-1"}}
                  .dump(),
              false);
  Json challenge = Json::parse(client.next(2s), nullptr, false);
  if (!challenge.is_object() || challenge.value("type", "") != "challenge") return false;
  client.send(Json{{"type", "challenge-response"},
                   {"signature", identity.sign_nonce(challenge.value("nonce", ""))}}
                  .dump(),
              false);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const bool federation = (mode & 3) == 2;
  const bool verified = (mode & 3) == 1;
  const bool binary = (mode & 4) != 0;
  std::vector<std::string_view> frames;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty() && frames.size() < 64) {
    const auto cut = rest.find('\xff');
    frames.push_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }

  const std::uint16_t port = node().port();
  {
    FuzzClient client(port, federation ? "/federation" : "/");
    TestIdentity identity;
    if (verified && !join(client, identity)) __builtin_trap();  // an honest join must work
    for (std::string_view frame : frames) {
      if (!client.send(frame, binary)) break;
    }
    client.sync();
  }
  // The node still serves: an honest client that connects next is challenged.
  FuzzClient honest(port, "/");
  if (!join(honest, TestIdentity())) __builtin_trap();
  return 0;
}
