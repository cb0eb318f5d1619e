/*
 * Turns each accepted TCP connection into a short-lived gate that reads one bounded HTTP request
 * and hands the socket on. Listener::accept_next loops on the acceptor, asks the connection limits
 * to admit each remote address, and starts an HttpGate for admitted sockets. The gate is listed in
 * OpenConnections while it waits to read or write, so force_close can reach it. It then gives the
 * stream to a FederationLink or ClientSession, or answers health or 404 and closes.
 */
#include "listener.h"

#include "client_session.h"
#include "federation_link.h"
#include "health.h"
#include "hub.h"
#include "log.h"

namespace hushlane::relay {
namespace {
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr std::uint32_t kHeaderLimit = 8 * 1024;

// Reads the one HTTP request that decides what the socket is for.
class HttpGate : public std::enable_shared_from_this<HttpGate>, public Closable {
 public:
  HttpGate(tcp::socket socket, Hub& hub, const Config& config, OpenConnections& open,
           ConnectionLimits::Admission admission)
      : stream_(std::move(socket)),
        hub_(hub),
        config_(config),
        open_(open),
        admission_(std::move(admission)) {}

  void start() {
    open_id_ = open_.add(weak_from_this());
    // A body limit of zero makes any request that carries a body fail the read. The 10-second
    // expiry closes a client that never finishes its headers.
    parser_.header_limit(kHeaderLimit);
    parser_.body_limit(0);
    stream_.expires_after(kRequestTimeout);
    http::async_read(
        stream_, buffer_, parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
  }

  void force_close() override {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  void on_request(beast::error_code ec) {
    // The gate leaves the open set as soon as the read ends, whatever the outcome; respond adds it
    // back only while its answer is being written.
    open_.remove(open_id_);
    if (ec) return;  // timed out, closed or not HTTP
    UpgradeRequest request = parser_.release();
    if (websocket::is_upgrade(request)) {
      std::string_view target = request.target();
      // The query string is cut off before matching, so "/federation?x=1" takes this branch but
      // "/federationx" becomes a client session.
      if (target.substr(0, target.find('?')) == "/federation") {
        // Without a configured federation key, this path is answered with 404 like any unknown
        // target.
        if (!config_.federation_key) return respond(not_found_response(request));
        auto link = std::make_shared<FederationLink>(WsStream(std::move(stream_)), hub_,
                                                     config_.federation_key, config_.limits, open_,
                                                     FederationRole::acceptor);
        // The federation link takes the upgrade request and the admission slot; admission_.refusal
        // is passed only to client sessions.
        link->accept(std::move(request), std::move(admission_.slot));
        return;
      }
      auto session =
          std::make_shared<ClientSession>(std::move(stream_), hub_.next_session_id(), hub_,
                                          config_.limits, std::move(admission_.slot), open_);
      session->start(std::move(request), admission_.refusal);
      return;
    }
    if (is_health_request(request)) {
      return respond(health_response(request, hub_.node_count(), hub_.peer_count()));
    }
    respond(not_found_response(request));
  }

  void respond(HttpResponse response) {
    // The response lives on the heap and is captured by the completion handler, so it stays valid
    // until async_write finishes.
    auto shared = std::make_shared<HttpResponse>(std::move(response));
    open_id_ = open_.add(weak_from_this());
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code, std::size_t) {
                        self->open_.remove(self->open_id_);
                        beast::error_code ignored;
                        // Write errors are ignored; the send side is shut down and the stream
                        // closed either way.
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        self->stream_.close();
                      });
  }

  beast::tcp_stream stream_;
  Hub& hub_;
  const Config& config_;
  OpenConnections& open_;
  std::uint64_t open_id_ = 0;
  ConnectionLimits::Admission admission_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
};
}  // namespace

Listener::Listener(asio::io_context& io, tcp::acceptor acceptor, Hub& hub, const Config& config,
                   OpenConnections& open)
    : io_(io),
      acceptor_(std::move(acceptor)),
      hub_(hub),
      config_(config),
      open_(open),
      pause_(io),
      limits_(
          ConnectionLimits::create(config.limits.max_connections, config.limits.max_per_address)) {}

void Listener::start() { accept_next(); }

void Listener::stop() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  pause_.cancel();
}

void Listener::accept_next() {
  acceptor_.async_accept(io_, [self = shared_from_this()](beast::error_code ec,
                                                          tcp::socket socket) {
    // An aborted wait or a closed acceptor means stop() ran, so the loop ends without queuing
    // another accept.
    if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
    if (!ec) {
      beast::error_code address_ec;
      auto endpoint = socket.remote_endpoint(address_ec);
      if (!address_ec) {
        // Admission is decided per remote address string. A socket refused with close_now, or
        // whose remote endpoint cannot be read, is dropped when it goes out of scope.
        auto admission = self->limits_->admit(endpoint.address().to_string());
        if (!admission.close_now) {
          socket.set_option(tcp::no_delay(true), address_ec);
          std::make_shared<HttpGate>(std::move(socket), self->hub_, self->config_, self->open_,
                                     std::move(admission))
              ->start();
        }
      }
    } else {
      // Out of descriptors or memory: pause instead of spinning on the same error.
      if (ec == asio::error::no_descriptors) {
        log::warn("out of file descriptors; raise the open-file limit or lower --max-connections");
      }
      // After any accept error, the loop waits 100 ms before retrying; stop() cancels this timer,
      // and only a clean expiry retries.
      self->pause_.expires_after(std::chrono::milliseconds(100));
      self->pause_.async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec) self->accept_next();
      });
      return;
    }
    // The shared_from_this capture keeps the Listener alive for as long as an accept is pending.
    self->accept_next();
  });
}

}  // namespace hushlane::relay
