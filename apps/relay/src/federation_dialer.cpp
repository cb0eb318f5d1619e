/*
 * Drives one outbound federation connection through DNS resolve, TCP connect and the WebSocket
 * handshake, then hands the stream to a FederationLink in the dialer role. A failure at any step
 * goes through failed, which schedules attempt again after delay_ and then doubles delay_. A link
 * that came fully up resets the delay to the configured first value when it ends. Every callback
 * holds a shared_ptr to the dialer and checks stopped_ first, so after stop cancels the timer, the
 * resolver and the pending socket, late completions do nothing.
 */
#include "federation_dialer.h"

#include "federation_link.h"
#include "hub.h"
#include "log.h"

namespace hushlane::relay {
namespace {
constexpr Millis kMaxRetryDelay{30000};
constexpr auto kDialTimeout = std::chrono::seconds(10);
}  // namespace

FederationDialer::FederationDialer(asio::io_context& io, WsUrl target, Hub& hub,
                                   std::shared_ptr<const FederationKey> key, const Limits& limits,
                                   OpenConnections& open)
    : io_(io),
      target_(std::move(target)),
      hub_(hub),
      key_(std::move(key)),
      limits_(limits),
      open_(open),
      resolver_(io),
      timer_(io),
      delay_(limits.federation_retry) {}

void FederationDialer::start() {
  // Registering lets shutdown reach the dialer through force_close. start needs the dialer to be
  // owned by a shared_ptr already, because weak_from_this and shared_from_this depend on it.
  open_id_ = open_.add(weak_from_this());
  attempt();
}

void FederationDialer::stop() {
  if (stopped_) return;
  stopped_ = true;
  open_.remove(open_id_);
  timer_.cancel();
  resolver_.cancel();
  if (pending_) {
    beast::error_code ignored;
    beast::get_lowest_layer(*pending_).socket().close(ignored);
  }
  if (auto link = link_.lock()) link->close("relay shutting down");
}

void FederationDialer::retry_in(Millis delay) {
  if (stopped_) return;
  timer_.expires_after(delay);
  // A wait cancelled by stop completes with an error and does not attempt again.
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->attempt();
  });
}

void FederationDialer::failed(const std::string& what) {
  // The pending stream is dropped first. Later completions test !pending_, so they ignore a socket
  // that already failed.
  pending_.reset();
  if (stopped_) return;
  log::debug("federation peer " + target_.origin() + ": " + what + "; retrying in " +
             std::to_string(delay_.count()) + " ms");
  retry_in(delay_);
  // The log shows the current delay before it doubles. With a first delay of 1000 ms, the waits
  // run 1, 2, 4, 8 and 16 s, then 30 s each time.
  delay_ = std::min(kMaxRetryDelay, delay_ * 2);
}

void FederationDialer::attempt() {
  if (stopped_) return;
  // node_url_ is only known after one handshake has told it, so the first attempt always dials.
  if (node_url_ && hub_.linked_to(*node_url_)) {
    // Linked already (the other node dialled us); look again later.
    retry_in(limits_.federation_retry);
    return;
  }
  auto self = shared_from_this();
  resolver_.async_resolve(
      target_.host, std::to_string(target_.port),
      [self](beast::error_code ec, tcp::resolver::results_type results) {
        if (self->stopped_) return;
        if (ec) return self->failed("cannot resolve: " + ec.message());
        self->pending_ = std::make_shared<WsStream>(self->io_);
        // This 10 s expiry covers only the TCP connect.
        beast::get_lowest_layer(*self->pending_).expires_after(kDialTimeout);
        beast::get_lowest_layer(*self->pending_)
            .async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
              if (self->stopped_ || !self->pending_) return;
              if (ec) return self->failed("cannot connect: " + ec.message());
              auto& ws = *self->pending_;
              // From here the WebSocket timeout option set below applies instead of the raw socket
              // expiry.
              beast::get_lowest_layer(ws).expires_never();
              // Signals are small frames that must leave at once: without this, Nagle's
              // algorithm holds each one until the previous is acknowledged (up to the peer's
              // delayed-ACK time, some 40 ms), as accepted sockets already avoid.
              beast::error_code nodelay_ec;
              beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), nodelay_ec);
              ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(10),
                                                            websocket::stream_base::none(), false});
              ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
                request.set(http::field::user_agent, "hushlane-relay");
              }));
              std::string host = self->target_.origin().substr(self->target_.secure ? 6 : 5);
              ws.async_handshake(host, "/federation", [self](beast::error_code ec) {
                if (self->stopped_ || !self->pending_) return;
                if (ec) return self->failed("handshake failed: " + ec.message());
                auto link = std::make_shared<FederationLink>(std::move(*self->pending_), self->hub_,
                                                             self->key_, self->limits_, self->open_,
                                                             FederationRole::dialer);
                // The stream now belongs to the link. From here stop closes it through link_, not
                // through pending_.
                self->pending_.reset();
                self->link_ = link;
                // Runs when the link finishes. A link that was up triggers a redial after the
                // first delay. One that never came up counts as a failure and backs off.
                link->start_dialed([self](const std::string& node_url, bool was_linked) {
                  // An empty URL means the peer never said who it is; the last known URL is kept.
                  if (!node_url.empty()) self->node_url_ = node_url;
                  if (was_linked) {
                    self->delay_ = self->limits_.federation_retry;
                    self->retry_in(self->delay_);
                  } else {
                    self->failed("link ended before it was up");
                  }
                });
              });
            });
      });
}

}  // namespace hushlane::relay
