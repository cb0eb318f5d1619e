#pragma once
// One WebSocket between two federated nodes, from either end. It authenticates the other node
// by the shared secret (federation_message.h describes the exchange), then hands every checked
// message to the hub. Idle links are kept alive with WebSocket pings; a silent one is closed.

#include <functional>
#include <memory>
#include <string>

#include "config.h"
#include "connection_limits.h"
#include "federation_auth.h"
#include "federation_message.h"
#include "frame_writer.h"
#include "net.h"
#include "open_connections.h"
#include "peer_directory.h"

namespace hushlane::relay {

class Hub;

class FederationLink : public std::enable_shared_from_this<FederationLink>, public Closable {
 public:
  // Called once when the link ends, with the other node's URL if the handshake got that far.
  using Ended = std::function<void(const std::string& node_url, bool was_linked)>;

  FederationLink(WsStream&& ws, Hub& hub, std::shared_ptr<const FederationKey> key,
                 const Limits& limits, OpenConnections& open, FederationRole role);

  // Acceptor: completes the upgrade of a /federation request and sends the challenge.
  void accept(UpgradeRequest request, ConnectionLimits::Slot slot);
  // Dialer: the WebSocket handshake is done; waits for the challenge.
  void start_dialed(Ended on_end);

  void send(const Frame& frame);
  void close(std::string_view reason);
  void force_close() override;
  void shut() override { close("relay shutting down"); }

 private:
  enum class State { awaiting_challenge, awaiting_auth, awaiting_welcome, linked, closing, closed };

  void begin();
  void read_next();
  void on_read(beast::error_code ec);
  void handle(std::string_view text);
  void on_challenge(const FedChallenge& challenge);
  void on_auth(const FedAuth& auth);
  void on_welcome(const FedWelcome& welcome);
  void become_linked();
  void finish();

  WsStream ws_;
  Hub& hub_;
  std::shared_ptr<const FederationKey> key_;
  const Limits& limits_;
  OpenConnections& open_;
  std::uint64_t open_id_ = 0;
  FederationRole role_;
  ConnectionLimits::Slot slot_;
  FrameWriter<WsStream> writer_;
  beast::flat_buffer buffer_;
  asio::steady_timer deadline_;
  State state_;
  std::string own_nonce_;
  std::string peer_nonce_;
  std::string remote_url_;
  NodeId node_ = 0;
  bool was_linked_ = false;
  Ended on_end_;
};

}  // namespace hushlane::relay
