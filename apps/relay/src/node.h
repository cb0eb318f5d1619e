#pragma once
// A running relay node: the listener, the hub, the federation dialers and, in cluster mode, the
// cluster's Redis connections, on one I/O thread.

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "config.h"
#include "net.h"
#include "open_connections.h"

namespace hushlane::relay {

class Cluster;
class Hub;
class Listener;
class FederationDialer;

class RelayNode {
 public:
  // Binds the listening socket (port 0 picks a free one); fails when it cannot. Call
  // sodium_init() first.
  static Result<std::unique_ptr<RelayNode>> create(Config config);
  ~RelayNode();

  std::uint16_t port() const { return port_; }
  const std::string& public_url() const;

  // Serves on the calling thread until shut down and every connection has ended.
  void run();
  // Graceful shutdown, callable from any thread: stop accepting, close clients and links with
  // "going away", end whatever is still open after `grace`.
  void shutdown(Millis grace = Millis(2000));

  // Health counters, read on the node's thread (for tests and tools).
  std::size_t node_count();
  std::size_t peer_count();

 private:
  RelayNode() = default;
  template <typename T>
  T on_node_thread(std::function<T()> task);
  // During shutdown: ends the grace period as soon as no connection is left open, checking
  // every 20 ms.
  void end_grace_once_closed();

  Config config_;
  asio::io_context io_{1};
  OpenConnections open_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Cluster> cluster_;  // in cluster mode (--redis)
  std::shared_ptr<Listener> listener_;
  std::vector<std::shared_ptr<FederationDialer>> dialers_;
  std::unique_ptr<asio::steady_timer> grace_timer_;
  std::unique_ptr<asio::steady_timer> closed_poll_timer_;
  std::uint16_t port_ = 0;
  bool stopping_ = false;
};

}  // namespace hushlane::relay
