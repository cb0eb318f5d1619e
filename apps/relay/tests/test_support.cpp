/*
 * Provides the relay tests with quiet configs, a RelayNode served on a background thread, Ed25519
 * identities that answer the node's challenge, and a blocking WebSocket client. TestClient reads
 * through read_text, which starts at most one async read on the client's own io_context and pumps
 * it until that read finishes or a deadline passes. next turns text frames into JSON and can
 * answer pings. next_of and closed loop over it, each recomputing the time left against one
 * deadline. join and probe script whole protocol exchanges on top of these.
 */
#include "test_support.h"

#include <sodium.h>

#include "base/hex.h"
#include "base/signing_context.h"

namespace hushlane::relay::testing {

Config test_config() {
  // sodium_init returns 1 when it is already initialised, so only a negative result aborts; every
  // config-building test goes through here first.
  if (sodium_init() < 0) std::abort();
  log::set_level(log::Level::error);
  Config config;
  config.listen_host = "127.0.0.1";
  // Port 0 lets the OS choose an ephemeral port; tests get the real one from NodeRunner::port().
  config.listen_port = 0;
  config.ice_servers = Json::array({Json{{"urls", "stun:stun.test.invalid:3478"}}});
  return config;
}

Config federated_config(std::string secret) {
  Config config = test_config();
  auto key = FederationKey::from_secret(secret);
  if (!key) std::abort();
  config.federation_key = std::move(key).value();
  // With a 100 ms retry interval, federated tests see reconnection attempts quickly.
  config.limits.federation_retry = 100ms;
  return config;
}

NodeRunner::NodeRunner(Config config) {
  auto node = RelayNode::create(std::move(config));
  // The throw happens before the thread exists, so a failed construction leaves nothing to join.
  if (!node) throw std::runtime_error(node.error());
  node_ = std::move(node).value();
  // The lambda reads node_, so node_ must be assigned before the thread starts.
  thread_ = std::thread([this] { node_->run(); });
}

// thread_ is declared after node_ and is destroyed first; a still-joinable std::thread would
// terminate the process, so the destructor joins here.
NodeRunner::~NodeRunner() { stop(); }

void NodeRunner::stop() {
  // A joined thread is no longer joinable, so repeated stop() calls and the destructor after an
  // explicit stop do nothing.
  if (!thread_.joinable()) return;
  node_->shutdown(500ms);
  thread_.join();
}

TestIdentity::TestIdentity() {
  std::array<std::uint8_t, 32> public_key{};
  // libsodium writes a 32-byte public key and a 64-byte secret key.
  crypto_sign_keypair(public_key.data(), secret_key.data());
  peer_id = to_hex(public_key);
}

std::string TestIdentity::sign_nonce(const std::string& nonce_hex) const {
  return sign_nonce_under(signing_context(SigningPurpose::kRelayChallenge), nonce_hex);
}

std::string TestIdentity::sign_nonce_under(std::string_view context,
                                           const std::string& nonce_hex) const {
  // Sized for two hex digits per byte; text that from_hex rejects yields an empty signature
  // string.
  std::vector<std::uint8_t> nonce(nonce_hex.size() / 2);
  if (!from_hex(nonce_hex, nonce)) return "";
  // The signed message is the context bytes followed by the nonce bytes; an empty context signs
  // the nonce alone.
  std::vector<std::uint8_t> message(context.begin(), context.end());
  message.insert(message.end(), nonce.begin(), nonce.end());
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       secret_key.data());
  return to_hex(signature);
}

std::unique_ptr<TestClient> TestClient::connect(std::uint16_t port, const std::string& path) {
  std::unique_ptr<TestClient> client(new TestClient());
  client->ws_ = std::make_unique<websocket::stream<tcp::socket>>(client->io_);
  auto& socket = client->ws_->next_layer();
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  client->ws_->handshake("127.0.0.1:" + std::to_string(port), path);
  return client;
}

TestClient::~TestClient() {
  if (ws_ && ws_->is_open()) {
    beast::error_code ignored;
    // Closes the TCP socket directly, so no close frame is sent, and errors are ignored.
    ws_->next_layer().close(ignored);
  }
}

void TestClient::send(const Json& message) { send_text(message.dump()); }

void TestClient::send_text(const std::string& text) {
  // The frame type is a stream setting that send_binary also changes, so each send sets its own
  // before writing.
  ws_->text(true);
  ws_->write(asio::buffer(text));
}

void TestClient::send_binary(const std::string& bytes) {
  ws_->binary(true);
  ws_->write(asio::buffer(bytes));
}

Result<std::string> TestClient::read_text(std::chrono::milliseconds timeout) {
  // Once a close is recorded, every later read fails at once instead of touching the dead stream.
  if (close_) return fail("connection closed");
  // A read that timed out stays pending and is picked up by the next call, so a quiet
  // connection stays usable.
  if (!reading_) {
    reading_ = true;
    read_done_ = false;
    // The handler only runs inside run_one_until below, on the calling thread, so the flags need
    // no locking.
    ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      read_done_ = true;
      read_error_ = ec;
    });
  }
  // run_one_until leaves the context stopped once it runs out of work; without restart, later
  // calls would return at once and never finish the read.
  io_.restart();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // With a zero timeout the loop never runs, so only a read that completed during an earlier call
  // is returned.
  while (!read_done_ && std::chrono::steady_clock::now() < deadline) {
    io_.run_one_until(deadline);
  }
  if (!read_done_) return fail("timed out");
  reading_ = false;
  if (read_error_) {
    // Every read error counts as a close; the code stays 0 unless a close frame arrived, e.g. a
    // dropped TCP connection gives code 0.
    close_ = CloseInfo{};
    if (read_error_ == websocket::error::closed) {
      close_->code = ws_->reason().code;
      close_->reason = std::string(ws_->reason().reason.c_str());
    }
    return fail("connection closed: " + read_error_.message());
  }
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  // The binary frame is already consumed, so the next call reads the following frame.
  if (!ws_->got_text()) return fail("binary frame");
  return text;
}

Result<Json> TestClient::next(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The time left is recomputed on each pass, so answered pings don't extend the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("timed out");
    auto text = read_text(left);
    if (!text) return text.failure();
    // Parsing with exceptions off returns a discarded value for bad text instead of throwing.
    Json message = Json::parse(*text, nullptr, false);
    if (message.is_discarded()) return fail("unparsable frame: " + *text);
    if (answer_pings_ && message.value("type", "") == "ping") {
      send(Json{{"type", "pong"}});
      continue;
    }
    return message;
  }
}

Result<Json> TestClient::next_of(const std::string& type, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("timed out waiting for " + type);
    auto message = next(left);
    if (!message) return fail(message.error() + " (waiting for " + type + ")");
    if (message->value("type", "") == type) return message;
  }
}

Result<CloseInfo> TestClient::closed(std::chrono::milliseconds timeout,
                                     const std::string& forbidden) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Text frames before the close are read and dropped; unparsable ones are skipped too.
  while (!close_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("still open");
    auto text = read_text(left);
    if (text) {
      Json message = Json::parse(*text, nullptr, false);
      if (!forbidden.empty() && !message.is_discarded() && message.value("type", "") == forbidden) {
        return fail("received " + forbidden + " before the close");
      }
      continue;
    }
    // A failure without a recorded close is a timeout or a binary frame and is passed on as it is.
    if (!close_) return text.failure();
  }
  return *close_;
}

Result<Json> TestClient::join(const TestIdentity& identity, const std::string& name,
                              const std::string& device) {
  send(Json{{"type", "register"},
            {"peerId", identity.peer_id},
            {"displayName", name},
            {"deviceId", device}});
  auto challenge = next_of("challenge");
  if (!challenge) return challenge.failure();
  send(Json{{"type", "challenge-response"},
            {"signature", identity.sign_nonce((*challenge)["nonce"].get<std::string>())}});
  // Unlike the challenge, these two frames may not be skipped: they must arrive right away, in
  // this order.
  auto ice = next();
  if (!ice) return ice.failure();
  if ((*ice)["type"] != "ice-servers") return fail("expected ice-servers, got " + ice->dump());
  auto list = next();
  if (!list) return list.failure();
  if ((*list)["type"] != "peer-list") return fail("expected peer-list, got " + list->dump());
  return list;
}

Result<std::string> TestClient::probe(const std::string& forbidden) {
  send(Json{{"type", "probe"}});
  // Each next call has its own 5 s default, so a node that keeps sending other frames keeps this
  // loop running.
  while (true) {
    auto message = next();
    if (!message) return message.failure();
    std::string type = message->value("type", "");
    if (!forbidden.empty() && type == forbidden) return fail("received " + message->dump());
    if (type == "error") return (*message)["message"].get<std::string>();
  }
}

http::response<http::string_body> http_get(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // HTTP/1.1, one request per new connection, with an Origin header from another site.
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::origin, "http://elsewhere.test");
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

Json offer_payload(const std::string& sdp) { return Json{{"type", "offer"}, {"sdp", sdp}}; }

}  // namespace hushlane::relay::testing
