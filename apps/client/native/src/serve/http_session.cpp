/*
 * Serves one accepted TCP connection as a loop of HTTP/1.1 requests. read_next arms a fresh parser
 * and a 30-second timeout, and on_read passes each request to handle, which checks Host first and
 * then routes to the bridge upgrade, the runtime config or a static asset. Every reply goes
 * through write, whose completion either reads the next request or half-closes the socket. A
 * bridge upgrade moves the stream out to start_bridge_session, which ends this session's loop. The
 * per-request flags keep_alive_ and head_ shape every response.
 */
#include "serve/http_session.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "page/runtime_config.h"
#include "page/static_files.h"
#include "serve/bridge_session.h"

namespace hushlane::serve {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024;  // only GET and HEAD are served
constexpr auto kIdleTimeout = std::chrono::seconds(30);

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(net::ip::tcp::socket socket, std::shared_ptr<ServeContext> context)
      : stream_(std::move(socket)), context_(std::move(context)) {}

  void read_next() {
    // A Beast parser handles one message, so each request gets a new one; its limits must be set
    // before the read starts.
    parser_.emplace();
    parser_->header_limit(kMaxHeader);
    parser_->body_limit(kMaxBody);
    stream_.expires_after(kIdleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return close();
    if (ec) {
      // On a timeout or an aborted read no reply is sent, and the session is released once no
      // handler holds it.
      if (ec == beast::error::timeout || ec == net::error::operation_aborted) return;
      // Malformed, or over the header or body limit.
      keep_alive_ = false;
      head_ = false;
      return send_text(http::status::bad_request, "bad request");
    }
    auto request = parser_->release();
    keep_alive_ = request.keep_alive();
    head_ = request.method() == http::verb::head;
    handle(std::move(request));
  }

  void handle(http::request<http::string_body> request) {
    const std::string target(request.target());
    // The query is cut off so that "/bridge?token=..." matches kBridgePath. The full target still
    // goes to check_bridge_request and resolve_asset.
    const std::string path = target.substr(0, target.find('?'));
    // This runs before any routing, so a wrong Host gets 403 even for the bridge or a missing
    // asset.
    if (!host_allowed(context_->endpoint, request[http::field::host])) {
      return send_text(http::status::forbidden, "forbidden: Host not allowed");
    }
    if (path == kBridgePath) {
      std::optional<std::string_view> origin;
      if (auto found = request.find(http::field::origin); found != request.end()) {
        origin = found->value();
      }
      // The access checks come before the upgrade test, so a request with a bad token is refused
      // with 403 even when it is not an upgrade.
      if (auto allowed = check_bridge_request(context_->endpoint, context_->token, target,
                                              request[http::field::host], origin);
          !allowed) {
        return send_text(http::status::forbidden, "forbidden: " + allowed.error());
      }
      if (!beast::websocket::is_upgrade(request)) {
        return send_text(http::status::bad_request, "expected a WebSocket upgrade");
      }
      // stream_ is empty after this move; no read or write follows on this session, and it ends
      // once nothing holds it.
      return start_bridge_session(std::move(stream_), std::move(request), context_);
    }
    // Only GET and HEAD reach the config and the assets; any other method gets 405 with an Allow
    // header.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return send_text(http::status::method_not_allowed, "method not allowed");
    }
    if (path == page::kRuntimeConfigPath) {
      return send_text(http::status::ok, context_->runtime_config_text, "application/json");
    }
    send_asset(target);
  }

  void send_asset(const std::string& target) {
    const page::AssetLookup asset = page::resolve_asset(context_->web_root, target);
    if (asset.status == page::AssetStatus::kBadRequest) {
      return send_text(http::status::bad_request, "bad request: " + asset.reason);
    }
    if (asset.status == page::AssetStatus::kNotFound) {
      return send_text(http::status::not_found, "not found");
    }
    beast::error_code ec;
    http::file_body::value_type file;
    // A resolved file that then fails to open is answered as not found.
    file.open(asset.file.c_str(), beast::file_mode::scan, ec);
    if (ec) return send_text(http::status::not_found, "not found");
    const auto size = file.size();
    // HEAD gets the file's size as Content-Length but no body.
    if (head_) {
      http::response<http::empty_body> res{http::status::ok, 11};
      decorate(res, asset.content_type);
      res.content_length(size);
      return write(std::move(res));
    }
    http::response<http::file_body> res{http::status::ok, 11};
    decorate(res, asset.content_type);
    res.body() = std::move(file);
    res.prepare_payload();
    write(std::move(res));
  }

  void send_text(http::status status, std::string body,
                 const char* content_type = "text/plain; charset=utf-8") {
    // A HEAD reply carries the length its text body would have had, and no body.
    if (head_) {
      http::response<http::empty_body> res{status, 11};
      decorate(res, content_type);
      res.content_length(body.size());
      return write(std::move(res));
    }
    http::response<http::string_body> res{status, 11};
    decorate(res, content_type);
    if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
    res.body() = std::move(body);
    res.prepare_payload();
    write(std::move(res));
  }

  template <typename Body>
  void decorate(http::response<Body>& res, std::string_view content_type) {
    res.set(http::field::server, "hushlane-serve");
    res.set(http::field::content_type, content_type);
    res.set("Content-Security-Policy", context_->policy_header);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::cache_control, "no-cache");
    // keep_alive_ follows the request, or is false after a parse error; Beast derives the
    // Connection header and need_eof from it.
    res.keep_alive(keep_alive_);
  }

  template <typename Body>
  void write(http::response<Body>&& res) {
    // Kept in a shared_ptr captured by the handler, because async_write needs the message alive
    // until it completes.
    auto message = std::make_shared<http::response<Body>>(std::move(res));
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        // need_eof is true for a non-keep-alive response, such as the 400 after a
                        // bad parse. In that case the send side is shut down instead of reading
                        // again.
                        if (message->need_eof()) return self->close();
                        self->read_next();
                      });
  }

  void close() {
    beast::error_code ignored;
    // Only the sending side is shut down and errors are ignored; the socket itself closes when the
    // session is released.
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<ServeContext> context_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true;
  bool head_ = false;
};

}  // namespace

// The session keeps itself alive through the shared_from_this captured by each pending handler.
void start_http_session(net::ip::tcp::socket socket, std::shared_ptr<ServeContext> context) {
  std::make_shared<HttpSession>(std::move(socket), std::move(context))->read_next();
}

}  // namespace hushlane::serve
