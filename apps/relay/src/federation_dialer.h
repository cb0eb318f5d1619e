#pragma once
// Keeps this node linked to one configured federation peer: dials its /federation endpoint,
// hands the socket to a FederationLink, and dials again with backoff when the link is lost
// (from the configured first delay, doubling up to 30 s). While the other node is already
// linked through a link it dialled itself, no second link is made.

#include <memory>
#include <optional>
#include <string>

#include "config.h"
#include "federation_auth.h"
#include "net.h"
#include "open_connections.h"
#include "ws_url.h"

namespace hushlane::relay {

class Hub;
class FederationLink;

class FederationDialer : public std::enable_shared_from_this<FederationDialer>, public Closable {
 public:
  FederationDialer(asio::io_context& io, WsUrl target, Hub& hub,
                   std::shared_ptr<const FederationKey> key, const Limits& limits,
                   OpenConnections& open);

  void start();
  // No further attempts; a link made by this dialer is closed.
  void stop();
  void force_close() override { stop(); }

 private:
  void attempt();
  void retry_in(Millis delay);
  void failed(const std::string& what);

  asio::io_context& io_;
  WsUrl target_;
  Hub& hub_;
  std::shared_ptr<const FederationKey> key_;
  const Limits& limits_;
  OpenConnections& open_;
  std::uint64_t open_id_ = 0;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  std::shared_ptr<WsStream> pending_;
  std::weak_ptr<FederationLink> link_;
  Millis delay_;
  bool stopped_ = false;
  std::optional<std::string> node_url_;  // the URL the peer gave in its last handshake
};

}  // namespace hushlane::relay
