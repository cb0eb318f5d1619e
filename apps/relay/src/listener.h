#pragma once
// Accepts TCP connections, applies the connection caps, reads the first HTTP request and
// hands the socket on: WebSocket upgrades to a client session (or, on /federation, to a
// federation link), GET /health to the health answer, anything else to 404.

#include <memory>

#include "config.h"
#include "connection_limits.h"
#include "net.h"
#include "open_connections.h"

namespace hushlane::relay {

class Hub;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, tcp::acceptor acceptor, Hub& hub, const Config& config,
           OpenConnections& open);
  void start();
  void stop();

 private:
  void accept_next();

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  Hub& hub_;
  const Config& config_;
  OpenConnections& open_;
  asio::steady_timer pause_;
  std::shared_ptr<ConnectionLimits> limits_;
};

}  // namespace hushlane::relay
