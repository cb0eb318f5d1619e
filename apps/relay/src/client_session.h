#pragma once
// One client's WebSocket: registration, proof of identity, heartbeat, rate limit and the
// bounded outgoing queue. Every frame is parsed into a typed message before the hub sees it.
//
// States: awaiting register -> awaiting proof -> verified -> closed. Only a verified session
// is known to the hub (listed, routable); a failed proof, a missed deadline or a missing pong
// closes the connection.

#include <memory>
#include <optional>
#include <string>

#include "client_message.h"
#include "config.h"
#include "connection_limits.h"
#include "frame_writer.h"
#include "identity_proof.h"
#include "net.h"
#include "open_connections.h"
#include "peer_directory.h"
#include "rate_limiter.h"

namespace hushlane::relay {

class Hub;

class ClientSession : public std::enable_shared_from_this<ClientSession>, public Closable {
 public:
  ClientSession(beast::tcp_stream&& stream, SessionId id, Hub& hub, const Limits& limits,
                ConnectionLimits::Slot slot, OpenConnections& open);
  ~ClientSession() override;

  // Completes the WebSocket upgrade. With a refusal the client is sent that error and closed.
  void start(UpgradeRequest request, std::optional<std::string> refusal);

  // Queues a frame; a client too slow to take it is dropped.
  void send(const Frame& frame);
  // Sends `error` with the text, within the connection's error budget (Limits::error_rate and
  // error_burst); past it the error is not sent.
  void send_error(std::string_view text);
  // Sends what is queued, then closes with the code and reason. The hub forgets the session.
  void close(websocket::close_code code, std::string_view reason);
  void force_close() override;
  void shut() override { close(websocket::close_code::going_away, "relay shutting down"); }

  SessionId id() const { return id_; }
  bool verified() const { return state_ == State::verified; }
  const std::string& peer_id() const { return registration_.peer_id; }
  const std::string& display_name() const { return registration_.display_name; }
  const std::string& device_id() const { return registration_.device_id; }
  const std::optional<GeoPoint>& geo() const { return registration_.geo; }

 private:
  enum class State { handshake, awaiting_register, awaiting_proof, verified, closing, closed };

  void read_next();
  void on_read(beast::error_code ec);
  // Reads again after `pause` (at once when a close cancels the wait).
  void pause_reads(std::chrono::steady_clock::duration pause);
  void handle(std::string_view text);
  // Answers a malformed frame; a connection that keeps sending them is closed.
  void refuse_malformed(std::string_view text);
  void on_register(RegisterMessage message);
  void on_challenge_response(const ChallengeResponseMessage& message);
  void on_pong();
  void arm_timer(Millis after);
  void on_timer();
  void leave_hub();
  void finish();

  ClientWsStream ws_;
  SessionId id_;
  Hub& hub_;
  const Limits& limits_;
  ConnectionLimits::Slot slot_;
  OpenConnections& open_;
  std::uint64_t open_id_ = 0;
  FrameWriter<ClientWsStream> writer_;
  beast::flat_buffer buffer_;
  asio::steady_timer timer_;
  asio::steady_timer read_pause_;
  // Set by a frame refused for the rate limit: the next read waits this long.
  std::chrono::steady_clock::duration pause_before_read_{};
  std::uint64_t timer_generation_ = 0;
  RateLimiter rate_;
  RateLimiter error_budget_;
  RateLimiter malformed_budget_;
  std::chrono::steady_clock::time_point last_rate_error_{};
  State state_ = State::handshake;
  bool awaiting_pong_ = false;
  bool in_hub_ = false;
  RegisterMessage registration_;
  std::optional<IdentityChallenge> challenge_;
};

}  // namespace hushlane::relay
