/*
 * Fetches a URL over HTTP or HTTPS with Boost.Beast coroutines and streams the body, piece by
 * piece, into a caller's sink. fetch parses the URL, then runs connect_and_request on a fresh
 * io_context for each hop. connect_and_request resolves the host and connects, and for https it
 * also does a TLS handshake that checks the peer's certificate and host name. It then hands the
 * stream to request, which sends one GET and records in an Exchange either a failure, a redirect
 * location, or nothing once the whole body has reached the sink. On a redirect, fetch resolves the
 * next URL and calls restart_body so the sink drops what it already took.
 */
#include "updater/release_fetch.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fstream>
#include <functional>
#include <optional>

#include "updater/update_url.h"

namespace hushlane::updater {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// as_tuple makes each awaited operation hand back its error code in a tuple instead of throwing,
// so every step checks the code itself.
constexpr auto kAwait = net::as_tuple(net::use_awaitable);

// Takes each piece of the body as it arrives.
using BodySink = std::function<Status(const char* data, std::size_t size)>;

// What one request ended with: a failure, a redirect to follow, or the whole body taken.
struct Exchange {
  // When neither this nor location is set, the request finished and the whole body went to the
  // sink.
  std::optional<std::string> failure;
  std::optional<std::string> location;
};

// Gives short words for the time-out and the body cap, the two limits this file sets; any other
// code uses its own message.
std::string describe(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "timed out";
  if (ec == http::error::body_limit) return "larger than allowed";
  return ec.message();
}

template <typename Stream>
net::awaitable<void> request(Stream& stream, const UpdateUrl& url, const FetchLimits& limits,
                             const BodySink& sink, Exchange& out) {
  auto& socket = beast::get_lowest_layer(stream);
  // 11 is HTTP/1.1, which needs the Host header set below.
  http::request<http::empty_body> req{http::verb::get, url.target, 11};
  req.set(http::field::host, url.host);
  req.set(http::field::user_agent, "hushlane-updater");
  // Asks the server for an uncompressed body, so max_bytes and the sink deal with the bytes as
  // sent.
  req.set(http::field::accept_encoding, "identity");
  // The deadline is set again before every wait, so limits.timeout bounds each single wait rather
  // than the whole transfer.
  socket.expires_after(limits.timeout);
  auto [wec, written] = co_await http::async_write(stream, req, kAwait);
  (void)written;
  if (wec) {
    out.failure = describe(wec);
    co_return;
  }

  beast::flat_buffer buffer;
  // buffer_body makes the parser write body bytes into a chunk given to it, so the body is never
  // held whole in memory.
  http::response_parser<http::buffer_body> parser;
  // The parser fails with body_limit once more than max_bytes of body arrive, which also covers a
  // body sent without a Content-Length.
  parser.body_limit(limits.max_bytes);
  socket.expires_after(limits.timeout);
  auto [hec, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kAwait);
  (void)header_bytes;
  if (hec) {
    out.failure = describe(hec);
    co_return;
  }
  const auto status = parser.get().result_int();
  // For a redirect only the header is read; the body is left unread and the connection is closed
  // by the caller.
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    const auto location = parser.get()[http::field::location];
    if (location.empty()) {
      out.failure = "redirect without a location";
    } else {
      out.location = std::string(location);
    }
    co_return;
  }
  if (status != 200) {
    out.failure = "the server answered " + std::to_string(status);
    co_return;
  }
  // A declared length over the cap fails before any body is read.
  if (const auto length = parser.content_length(); length && *length > limits.max_bytes) {
    out.failure = "larger than allowed";
    co_return;
  }
  std::array<char, 1 << 16> chunk{};
  // Each pass offers the whole chunk, and afterwards body().size is the room left, so got is what
  // was filled: with 536 bytes of room left, got is 65000.
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    socket.expires_after(limits.timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
    (void)n;
    // need_buffer only means the chunk filled before the message ended, which is how a full chunk
    // is handed over, so it is not a failure.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      out.failure = describe(ec);
      co_return;
    }
    const auto got = chunk.size() - parser.get().body().size;
    // The stop flag is checked after each read and before the sink, so a stop drops the piece just
    // read.
    if (limits.stop != nullptr && limits.stop->load()) {
      out.failure = "stopped";
      co_return;
    }
    if (got > 0) {
      if (auto taken = sink(chunk.data(), got); !taken) {
        out.failure = taken.error();
        co_return;
      }
    }
  }
}

// Runs one hop: resolve, connect under the time-out, then a plain or TLS request to the URL's host
// and port.
net::awaitable<void> connect_and_request(const UpdateUrl& url, const FetchLimits& limits,
                                         const BodySink& sink, Exchange& out) {
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(url.host, url.port, kAwait);
  if (rec) {
    out.failure = "cannot resolve " + url.host + ": " + rec.message();
    co_return;
  }
  beast::tcp_stream socket(executor);
  socket.expires_after(limits.timeout);
  auto [cec, endpoint] = co_await socket.async_connect(endpoints, kAwait);
  (void)endpoint;
  if (cec) {
    out.failure = "cannot connect to " + url.host + ": " + describe(cec);
    co_return;
  }
  if (!url.tls) {
    co_await request(socket, url, limits, sink, out);
    beast::error_code ignored;
    // Shutdown errors are ignored; the outcome is already in out.
    socket.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }
  ssl::context context(ssl::context::tls_client);
  // Certificates are checked against the system's default store, and the verify callback also
  // requires them to name url.host.
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), context);
  stream.set_verify_callback(ssl::host_name_verification(url.host));
  // Sends the host name in the TLS handshake (SNI), so a server holding several names can present
  // the matching certificate.
  if (SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()) != 1) {
    out.failure = "cannot name the host for TLS";
    co_return;
  }
  beast::get_lowest_layer(stream).expires_after(limits.timeout);
  auto [tec] = co_await stream.async_handshake(ssl::stream_base::client, kAwait);
  if (tec) {
    out.failure = "TLS with " + url.host + " failed: " + describe(tec);
    co_return;
  }
  co_await request(stream, url, limits, sink, out);
  // The TLS close gets its own 2-second deadline so a peer that never answers it cannot stall the
  // fetch; its result is not checked.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(kAwait);
}

Status fetch(const std::string& text, const FetchLimits& limits, const BodySink& sink,
             const std::function<void()>& restart_body) {
  auto failed = [&](const std::string& why) {
    return fail("fetching " + text + " failed: " + why);
  };
  auto url = parse_update_url(text);
  if (!url) return failed(url.error());
  // redirects counts the hops already followed, so with max_redirects 3 a fourth redirect answer
  // fails and at most 3 are followed.
  for (int redirects = 0;; ++redirects) {
    Exchange out;
    // Each hop gets a fresh io_context whose only work is this coroutine, so run returns once the
    // hop is over and out is complete.
    net::io_context io;
    net::co_spawn(io, connect_and_request(*url, limits, sink, out), net::detached);
    io.run();
    if (out.failure) return failed(*out.failure);
    if (!out.location) return {};
    if (redirects == limits.max_redirects) return failed("too many redirects");
    auto next = resolve_redirect(*url, *out.location);
    if (!next) return failed(next.error());
    url = std::move(next);
    // Anything the sink took before the redirect must be dropped so the final body is only the
    // last hop's.
    restart_body();
  }
}

}  // namespace

Result<std::string> fetch_text(const std::string& url, const FetchLimits& limits) {
  // Collects the whole body in memory; restart_body clears it on a redirect.
  std::string body;
  auto done = fetch(
      url, limits,
      [&](const char* data, std::size_t size) -> Status {
        body.append(data, size);
        return {};
      },
      [&] { body.clear(); });
  if (!done) return done.failure();
  return body;
}

Status fetch_to_file(const std::string& url, const std::filesystem::path& file,
                     const FetchLimits& limits) {
  // The file is opened before any network work, so an unwritable path fails at once.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write " + file.string());
  auto done = fetch(
      url, limits,
      [&](const char* data, std::size_t size) -> Status {
        out.write(data, static_cast<std::streamsize>(size));
        if (!out) return fail("cannot write " + file.string());
        return {};
      },
      [&] {
        out.close();
        // Reopening with trunc empties the file again after a redirect.
        out.open(file, std::ios::binary | std::ios::trunc);
      });
  if (!done) return done;
  // Closing flushes the buffered bytes; a flush that fails shows up in the stream state checked
  // next.
  out.close();
  if (!out) return fail("cannot write " + file.string());
  return {};
}

}  // namespace hushlane::updater
