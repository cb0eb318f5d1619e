/*
 * Builds a relay node in a fixed order: it binds the acceptor, then creates the hub with a public
 * URL, then the cluster when Redis is configured, then the listener and one federation dialer per
 * configured peer. All of them share one io_context and the OpenConnections registry, so their
 * handlers run on whichever thread calls run(). Shutdown is posted onto that thread and asks every
 * connection to close politely. Whatever is still open when the grace timer fires is force-closed,
 * and the timer is cancelled early once the registry empties. Reads of the hub from other threads
 * go through on_node_thread, which blocks the caller until the posted task has run.
 */
#include "node.h"

#include <future>

#include "cluster.h"
#include "federation_dialer.h"
#include "hub.h"
#include "listener.h"
#include "log.h"
#include "ws_url.h"

namespace hushlane::relay {

Result<std::unique_ptr<RelayNode>> RelayNode::create(Config config) {
  std::unique_ptr<RelayNode> node(new RelayNode());
  node->config_ = std::move(config);
  const Config& cfg = node->config_;

  beast::error_code ec;
  auto address = asio::ip::make_address(cfg.listen_host, ec);
  // make_address accepts only address literals, so a host name fails here instead of being
  // resolved.
  if (ec) return fail("cannot listen on " + cfg.listen_host + ": not an IP address");
  tcp::endpoint endpoint(address, cfg.listen_port);
  tcp::acceptor acceptor(node->io_);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the previous one succeeded, so the single check below reports the first
  // step that failed.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return fail("cannot listen on " + cfg.listen_host + ":" + std::to_string(cfg.listen_port) +
                ": " + ec.message());
  }
  // Reads back the bound port, so a configured port of 0 reports the free port the system actually
  // chose.
  node->port_ = acceptor.local_endpoint().port();

  std::string public_url = cfg.public_url;
  if (public_url.empty()) {
    // Built from the bound port rather than the configured one, so a node started on port 0 still
    // advertises a reachable URL.
    WsUrl self{false, cfg.listen_host, node->port_, "/"};
    public_url = self.origin();
  }
  node->hub_ = std::make_unique<Hub>(node->io_, node->config_, public_url);
  if (cfg.redis) {
    auto cluster = Cluster::create(node->io_, *node->hub_, node->config_);
    if (!cluster) return cluster.failure();
    node->cluster_ = std::move(cluster).value();
    // The hub holds only a raw pointer; cluster_ owns the cluster for the node's lifetime.
    node->hub_->attach_cluster(node->cluster_.get());
    node->cluster_->start();
  }
  node->listener_ = std::make_shared<Listener>(node->io_, std::move(acceptor), *node->hub_,
                                               node->config_, node->open_);
  node->listener_->start();
  for (const std::string& peer : cfg.peers) {
    auto url = parse_ws_url(peer);
    // A malformed peer URL fails the whole creation, not just that peer.
    if (!url) return fail("federation peer " + peer + ": " + url.error());
    auto dialer = std::make_shared<FederationDialer>(
        node->io_, *url, *node->hub_, cfg.federation_key, node->config_.limits, node->open_);
    dialer->start();
    node->dialers_.push_back(std::move(dialer));
  }
  return node;
}

RelayNode::~RelayNode() = default;

const std::string& RelayNode::public_url() const { return hub_->public_url(); }

void RelayNode::run() { io_.run(); }

void RelayNode::shutdown(Millis grace) {
  // Posted so that callers on any thread only queue work, and all state changes happen on the I/O
  // thread; stopping_ turns repeated calls into no-ops.
  asio::post(io_, [this, grace] {
    if (stopping_) return;
    stopping_ = true;
    log::info("shutting down");
    listener_->stop();
    for (auto& dialer : dialers_) dialer->stop();
    if (cluster_) cluster_->stop();
    hub_->shutdown();
    open_.shut_all();
    // Whatever has not closed by the end of the grace period is cut off.
    grace_timer_ = std::make_unique<asio::steady_timer>(io_, grace);
    // The error code is ignored, so this also runs after end_grace_once_closed cancels the timer;
    // the registry was already empty at that point.
    grace_timer_->async_wait([this](beast::error_code) { open_.close_all(); });
    // Once only the grace timer is left, there is nothing to wait for.
    closed_poll_timer_ = std::make_unique<asio::steady_timer>(io_);
    end_grace_once_closed();
  });
}

void RelayNode::end_grace_once_closed() {
  // Polled rather than signalled: connections leave the registry on their own, and nothing here is
  // notified when they do.
  if (open_.size() == 0) {
    grace_timer_->cancel();
    return;
  }
  closed_poll_timer_->expires_after(std::chrono::milliseconds(20));
  closed_poll_timer_->async_wait([this](beast::error_code ec) {
    // A cancelled or failed wait ends the polling.
    if (!ec) end_grace_once_closed();
  });
}

template <typename T>
T RelayNode::on_node_thread(std::function<T()> task) {
  std::promise<T> result;
  // Capturing by reference is sound only because the caller blocks in get() until the task has
  // run. Calling this from the node thread itself would deadlock, because the posted task cannot
  // run while that thread waits.
  asio::post(io_, [&] { result.set_value(task()); });
  return result.get_future().get();
}

std::size_t RelayNode::node_count() {
  return on_node_thread<std::size_t>([this] { return hub_->node_count(); });
}

std::size_t RelayNode::peer_count() {
  return on_node_thread<std::size_t>([this] { return hub_->peer_count(); });
}

}  // namespace hushlane::relay
