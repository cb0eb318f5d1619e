#pragma once
// A small blocking HTTP and WebSocket client for serve-mode tests (Beast, loopback).

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace hushlane::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

struct HttpReply {
  unsigned status = 0;
  // If the reply repeats a header name, the later value overwrites the earlier one in this map.
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // Returns an empty string for an absent header, so an absent header and one sent with an empty
  // value look the same.
  std::string header(const std::string& lower_name) const {
    auto found = headers.find(lower_name);
    return found == headers.end() ? std::string() : found->second;
  }
};

inline std::string lower_text(std::string text) {
  // Each char is cast to unsigned char before std::tolower, because passing a negative char value
  // to it is undefined behaviour.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Sends one request with the target exactly as given (no normalisation) and reads the
// whole reply. `host` defaults to 127.0.0.1:port.
inline HttpReply http_request(unsigned short port, const std::string& target,
                              http::verb method = http::verb::get,
                              std::map<std::string, std::string> extra = {},
                              std::optional<std::string> host = std::nullopt) {
  // Each call gets its own io_context and stream, so no state is carried from one request to the
  // next.
  net::io_context io;
  beast::tcp_stream stream(io);
  // A single 10-second deadline covers the connect, the write and the read together, so a server
  // that never answers fails the call instead of hanging the test.
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{method, target, 11};
  // The Host header is set before the extra headers. req.set replaces an existing field, so an
  // entry named Host in extra overrides this value.
  req.set(http::field::host, host.value_or("127.0.0.1:" + std::to_string(port)));
  // Without keep-alive the server is expected to close after the reply, and every call is a single
  // exchange.
  req.keep_alive(false);
  for (const auto& [name, value] : extra) req.set(name, value);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Allows reply bodies of up to 64 * 1024 * 1024 bytes (64 MiB) without a body-limit error.
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD reply can announce a Content-Length but carries no body, so skip(true) stops the parser
  // from waiting for those bytes until the deadline.
  if (method == http::verb::head) parser.skip(true);
  http::read(stream, buffer, parser);
  HttpReply reply;
  const auto& res = parser.get();
  reply.status = res.result_int();
  for (const auto& field : res) {
    reply.headers[lower_text(std::string(field.name_string()))] = std::string(field.value());
  }
  reply.body = res.body();
  // The reply is already complete at this point, so a failed shutdown changes nothing and its
  // error is dropped.
  beast::error_code ignored;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  return reply;
}

inline HttpReply http_get(unsigned short port, const std::string& target) {
  return http_request(port, target);
}

// A WebSocket client. open() performs the handshake and reports the HTTP status the
// server answered with (101 when upgraded).
class WsClient {
 public:
  // ws_ is built on io_, so io_ must stay declared before ws_ to be constructed first.
  WsClient() : ws_(io_) {}

  unsigned open(unsigned short port, const std::string& target,
                std::optional<std::string> origin = std::nullopt,
                std::optional<std::string> host = std::nullopt) {
    // The deadline only bounds the connect. expires_never then clears it so that the tcp_stream
    // timer does not also cut off later handshakes, reads and writes.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(ws_).connect(
        net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(ws_).expires_never();
    // Origin is added only when one is given, so a test can send a handshake that has no Origin
    // header at all.
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    websocket::response_type res;
    beast::error_code ec;
    // The handshake error is not checked. When the server refuses the upgrade, the caller sees its
    // status code here and can read its body through refusal_body.
    ws_.handshake(res, host.value_or("127.0.0.1:" + std::to_string(port)), target, ec);
    response_body_ = res.body();
    return res.result_int();
  }

  const std::string& refusal_body() const { return response_body_; }

  // text(true) sets the frame type for this write and for any later writes until binary(true) is
  // called.
  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(net::buffer(bytes));
  }
  // Whether the message receive() answered last came as a binary frame.
  bool got_binary() const { return ws_.got_binary(); }

  // The next message, or the error that ended the connection.
  std::optional<std::string> receive(beast::error_code* error = nullptr) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    // Reads one whole message into a fresh buffer. On failure, ec is copied to the caller if a
    // pointer was given and no text is returned.
    ws_.read(buffer, ec);
    if (error) *error = ec;
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // Holds the reason from the peer's close frame, which is available after receive reports that
  // the connection has ended.
  websocket::close_reason close_reason() const { return ws_.reason(); }
  websocket::stream<beast::tcp_stream>& stream() { return ws_; }

 private:
  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string response_body_;
};

}  // namespace hushlane::testing
