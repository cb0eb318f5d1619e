#include "client_session.h"

#include "hub.h"
#include "log.h"
#include "wire_limits.h"

namespace hushlane::relay {
namespace {
constexpr auto kCloseHandshakeTimeout = std::chrono::seconds(5);
constexpr std::size_t kKeptReadBuffer = 16 * 1024;
// A connection past its message rate is not read for this long (less when its bucket is full
// sooner): what it sends meanwhile waits in the kernel's buffers, and TCP flow control holds a
// flooder back at no cost to the node.
constexpr auto kRateLimitedReadPause = std::chrono::seconds(1);
// Malformed frames (not JSON, wrong shape, unknown type, binary) a connection may send at once,
// and per second after that; one more closes it. No client of ours sends any.
constexpr double kMalformedBurst = 32;
constexpr double kMalformedRate = 1;
}  // namespace

ClientSession::ClientSession(beast::tcp_stream&& stream, SessionId id, Hub& hub,
                             const Limits& limits, ConnectionLimits::Slot slot,
                             OpenConnections& open)
    : ws_(std::move(stream)),
      id_(id),
      hub_(hub),
      limits_(limits),
      slot_(std::move(slot)),
      open_(open),
      writer_(ws_, limits.queue_bytes, limits.queue_messages),
      timer_(ws_.get_executor()),
      read_pause_(ws_.get_executor()),
      rate_(limits.message_rate, limits.message_burst),
      error_budget_(limits.error_rate, limits.error_burst),
      malformed_budget_(kMalformedRate, kMalformedBurst) {}

ClientSession::~ClientSession() = default;

void ClientSession::start(UpgradeRequest request, std::optional<std::string> refusal) {
  open_id_ = open_.add(weak_from_this());
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeouts{kCloseHandshakeTimeout, websocket::stream_base::none(),
                                           false};
  ws_.set_option(timeouts);
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(http::field::server, "hushlane-relay");
  }));
  ws_.read_message_max(kMaxFrameChars);
  ws_.auto_fragment(false);
  ws_.async_accept(request, [self = shared_from_this(), refusal](beast::error_code ec) {
    if (ec) {
      self->finish();
      return;
    }
    self->state_ = State::awaiting_register;
    self->read_next();
    if (refusal) {
      self->send_error(*refusal);
      self->close(websocket::close_code::try_again_later, *refusal);
      return;
    }
    self->arm_timer(self->limits_.auth_timeout);
  });
}

void ClientSession::send(const Frame& frame) {
  if (state_ == State::closing || state_ == State::closed) return;
  if (!writer_.push(frame, shared_from_this())) {
    log::debug("dropping slow client " + log::peer8(peer_id()) + " (" +
               std::to_string(writer_.queued_bytes()) + " bytes unsent)");
    force_close();
  }
}

void ClientSession::send_error(std::string_view text) {
  // Error replies only inform the client's log; a connection that keeps earning them (junk, or
  // signals to peers that are not here at its full message rate) is not answered with a
  // frame for each, which would cost the node a write per refused message.
  if (error_budget_.take()) send(error_frame(text));
}

void ClientSession::close(websocket::close_code code, std::string_view reason) {
  if (state_ == State::closing || state_ == State::closed) return;
  state_ = State::closing;
  ++timer_generation_;
  timer_.cancel();
  read_pause_.cancel();
  leave_hub();
  websocket::close_reason why(code, reason);
  writer_.after_flush([self = shared_from_this(), why] {
    self->ws_.async_close(why, [self](beast::error_code ec) {
      // The pending read ends with the close and finishes the session; a close that
      // failed or timed out leaves the socket to be shut here.
      if (ec) self->force_close();
    });
  });
}

void ClientSession::force_close() {
  if (state_ == State::closed) return;
  state_ = State::closing;
  writer_.abandon();
  ++timer_generation_;
  timer_.cancel();
  read_pause_.cancel();
  leave_hub();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

void ClientSession::read_next() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->on_read(ec);
  });
}

void ClientSession::on_read(beast::error_code ec) {
  if (ec) {
    finish();
    return;
  }
  if (state_ != State::closing) {
    if (!ws_.got_text()) {
      refuse_malformed("binary frames are not accepted");
    } else {
      auto data = buffer_.cdata();
      handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
  }
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
  if (state_ == State::closed) return;
  auto pause = std::exchange(pause_before_read_, {});
  if (pause > std::chrono::steady_clock::duration::zero() && state_ != State::closing) {
    pause_reads(pause);
  } else {
    read_next();
  }
}

void ClientSession::pause_reads(std::chrono::steady_clock::duration pause) {
  read_pause_.expires_after(pause);
  read_pause_.async_wait([self = shared_from_this()](beast::error_code) {
    // Also after a close cancelled the wait: the read then ends with the close.
    if (self->state_ != State::closed) self->read_next();
  });
}

void ClientSession::refuse_malformed(std::string_view text) {
  send_error(text);
  if (!malformed_budget_.take()) {
    log::debug("closing a connection that keeps sending malformed messages");
    close(websocket::close_code::policy_error, "too many malformed messages");
  }
}

void ClientSession::handle(std::string_view text) {
  auto now = std::chrono::steady_clock::now();
  if (!rate_.take(now)) {
    // One error a second at most, so a flood is not answered with a flood.
    if (now - last_rate_error_ >= std::chrono::seconds(1)) {
      last_rate_error_ = now;
      send_error("rate limit exceeded, message dropped");
    }
    // Reading what it sent since would only refuse it frame by frame: the connection is not
    // read until its bucket has refilled for a while.
    pause_before_read_ =
        std::min<std::chrono::steady_clock::duration>(kRateLimitedReadPause, rate_.until_full(now));
    return;
  }
  auto parsed = parse_client_message(text);
  if (!parsed) {
    refuse_malformed(parsed.error());
    return;
  }
  std::visit(
      [this](auto&& message) {
        using T = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<T, RegisterMessage>) {
          on_register(std::move(message));
        } else if constexpr (std::is_same_v<T, ChallengeResponseMessage>) {
          on_challenge_response(message);
        } else if constexpr (std::is_same_v<T, SignalMessage>) {
          if (state_ != State::verified) {
            send_error("not verified: answer the challenge before sending signals");
            return;
          }
          if (auto routed = hub_.route_signal(*this, message); !routed) send_error(routed.error());
        } else if constexpr (std::is_same_v<T, GeoUpdateMessage>) {
          registration_.geo = message.geo;
          if (state_ == State::verified) hub_.on_geo(*this);
        } else if constexpr (std::is_same_v<T, PongMessage>) {
          on_pong();
        }
      },
      std::move(parsed).value());
}

void ClientSession::on_register(RegisterMessage message) {
  if (state_ != State::awaiting_register) {
    send_error("already registered on this connection");
    return;
  }
  // A location sent by geo-update before register is kept unless register brings one.
  if (!message.geo) message.geo = registration_.geo;
  registration_ = std::move(message);
  challenge_ = IdentityChallenge::fresh();
  state_ = State::awaiting_proof;
  send(challenge_frame(challenge_->nonce_hex()));
}

void ClientSession::on_challenge_response(const ChallengeResponseMessage& message) {
  if (state_ == State::awaiting_register) {
    send_error("register before answering a challenge");
    return;
  }
  if (state_ != State::awaiting_proof) {
    send_error("already verified");
    return;
  }
  auto proof = challenge_->verify(registration_.peer_id, message.signature);
  challenge_.reset();  // one answer per nonce
  if (!proof) {
    log::info("proof of identity failed for " + log::peer8(registration_.peer_id) + ": " +
              proof.error());
    send_error("challenge verification failed");
    close(websocket::close_code::policy_error, "challenge verification failed");
    return;
  }
  state_ = State::verified;
  in_hub_ = true;
  hub_.on_verified(shared_from_this());
  if (state_ == State::verified) arm_timer(limits_.ping_interval);
}

void ClientSession::on_pong() {
  if (state_ != State::verified || !awaiting_pong_) return;
  awaiting_pong_ = false;
  arm_timer(limits_.ping_interval);
}

void ClientSession::arm_timer(Millis after) {
  std::uint64_t generation = ++timer_generation_;
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
    if (ec || generation != self->timer_generation_) return;
    self->on_timer();
  });
}

void ClientSession::on_timer() {
  switch (state_) {
    case State::awaiting_register:
    case State::awaiting_proof:
      send_error("registration timed out");
      close(websocket::close_code::policy_error, "registration timed out");
      return;
    case State::verified:
      if (awaiting_pong_) {
        log::debug("heartbeat timeout for " + log::peer8(peer_id()));
        close(websocket::close_code::policy_error, "heartbeat timeout");
        return;
      }
      awaiting_pong_ = true;
      send(ping_frame());
      arm_timer(limits_.pong_timeout);
      return;
    default:
      return;
  }
}

void ClientSession::leave_hub() {
  if (!in_hub_) return;
  in_hub_ = false;
  // Posted: this may run inside one of the hub's own loops (a broadcast that found this
  // client too slow), which must not see its maps change underneath it.
  asio::post(ws_.get_executor(),
             [self = shared_from_this()] { self->hub_.on_session_gone(self->id_); });
}

void ClientSession::finish() {
  if (state_ == State::closed) return;
  leave_hub();
  state_ = State::closed;
  writer_.abandon();
  ++timer_generation_;
  timer_.cancel();
  slot_.release();
  open_.remove(open_id_);
}

}  // namespace hushlane::relay
