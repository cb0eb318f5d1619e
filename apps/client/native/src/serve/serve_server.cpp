/*
 * Binds a loopback TCP acceptor, builds one shared ServeContext for every HTTP session, and
 * accepts each connection on its own strand. start() checks the address, opens, binds and listens,
 * then records the port actually bound. The context's end callback and the SIGINT/SIGTERM wait
 * both reach Impl::stop(), which closes the acceptor, cancels the signal wait and stops the
 * io_context. end() then reports what a plug-in call asked for.
 */
#include "serve/serve_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <csignal>
#include <utility>

#include "page/content_policy.h"
#include "page/runtime_config.h"
#include "serve/http_session.h"

namespace hushlane::serve {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct ServeServer::Impl {
  Impl(net::io_context& io, tcp::acceptor acceptor_in)
      : io(io), acceptor(std::move(acceptor_in)), signals(io, SIGINT, SIGTERM) {}

  void accept_next() {
    acceptor.async_accept(net::make_strand(io),
                          [this](boost::system::error_code ec, tcp::socket socket) {
                            // Closing the acceptor cancels the pending accept with
                            // operation_aborted; returning here ends the loop instead of rearming
                            // on a closed acceptor.
                            if (ec == net::error::operation_aborted) return;
                            if (!ec) {
                              // Bridge replies are small frames written back to back: without
                              // this, each one after the first waits for the page's delayed ACK
                              // (about 40 ms on Linux).
                              boost::system::error_code ignored;
                              socket.set_option(tcp::no_delay(true), ignored);
                              start_http_session(std::move(socket), context);
                            }
                            // The accept is rearmed after other errors too, so one failed accept
                            // does not stop serving.
                            accept_next();
                          });
  }

  void stop() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
    io.stop();
  }

  net::io_context& io;
  tcp::acceptor acceptor;
  net::signal_set signals;
  std::shared_ptr<ServeContext> context;
  std::optional<ProcessEnd> end;
};

ServeServer::ServeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServeServer::~ServeServer() {
  if (impl_) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->signals.cancel(ignored);
  }
}

Result<std::unique_ptr<ServeServer>> ServeServer::start(net::io_context& io,
                                                        bridge::CommandExecutor& executor,
                                                        const ServeSettings& settings) {
  const std::string where = settings.address + ":" + std::to_string(settings.port);
  boost::system::error_code ec;
  const auto address = net::ip::make_address(settings.address, ec);
  if (ec) return fail("cannot listen on " + where + ": not an IP address");
  if (!address.is_loopback()) return fail("cannot listen on " + where + ": not a loopback address");

  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(address, settings.port);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the previous one succeeded, so the first error code is the one
  // reported.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on " + where + ": " + ec.message());

  auto impl = std::make_unique<Impl>(io, std::move(acceptor));
  // The port is read back from the acceptor after listen: with port 0 the system chose it, and the
  // page and bridge URLs must carry the real one.
  LoopbackEndpoint bound{address.to_string(), impl->acceptor.local_endpoint().port()};
  const std::string bridge_url = "ws://" + bound.authority() + std::string(kBridgePath);
  // The callbacks capture the heap Impl by raw pointer, and moving the unique_ptr into ServeServer
  // does not move the Impl itself.
  Impl* raw = impl.get();
  impl->context = std::make_shared<ServeContext>(ServeContext{
      bound,
      BridgeToken::generate(),
      settings.web_root,
      page::page_content_policy(settings.config),
      page::runtime_config(settings.config, bridge_url).dump(),
      executor,
      [raw](ProcessEnd end) {
        if (raw->end) return;  // the first request decides
        raw->end = end;
        raw->stop();
      },
      settings.max_frame,
      settings.updater,
  });
  // A signal stops the server without setting end, so end() stays empty; the error from a
  // cancelled wait is ignored.
  impl->signals.async_wait([raw](boost::system::error_code error, int) {
    if (!error) raw->stop();
  });
  impl->accept_next();
  return std::unique_ptr<ServeServer>(new ServeServer(std::move(impl)));
}

unsigned short ServeServer::port() const { return impl_->context->endpoint.port; }

std::string ServeServer::page_url() const {
  return impl_->context->endpoint.origin() + "/#token=" + impl_->context->token.hex();
}

std::string ServeServer::bridge_url() const {
  return "ws://" + impl_->context->endpoint.authority() + std::string(kBridgePath);
}

std::optional<ProcessEnd> ServeServer::end() const { return impl_->end; }

}  // namespace hushlane::serve
