#pragma once
// Serve mode: the page, its runtime configuration and the loopback bridge on one
// loopback address. start() binds and listens; the caller runs the io_context. A
// plug-in exit request, SIGINT or SIGTERM stops the io_context; end() then tells how the
// process should end.

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "bridge/command_executor.h"
#include "page/packaged_config.h"
#include "serve/serve_context.h"

namespace hushlane::serve {

struct ServeSettings {
  std::string address = "127.0.0.1";  // a loopback IP literal
  unsigned short port = 0;            // 0: the system chooses
  std::filesystem::path web_root;
  page::PackagedConfig config;
  std::size_t max_frame = kMaxBridgeFrame;
  updater::Updater* updater = nullptr;  // outlives the server; null: no updater plug-in
};

class ServeServer {
 public:
  // Binds `settings.address`:`settings.port` and starts accepting. Fails with
  // "cannot listen on {address}:{port}: {err}", or when the address is not loopback.
  static Result<std::unique_ptr<ServeServer>> start(boost::asio::io_context& io,
                                                    bridge::CommandExecutor& executor,
                                                    const ServeSettings& settings);
  ~ServeServer();
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  unsigned short port() const;
  // "http://127.0.0.1:PORT/#token=<64 hex>": the one address that opens the page with
  // its bridge token. Print it; nothing else ever shows the token.
  std::string page_url() const;
  std::string bridge_url() const;  // ws://127.0.0.1:PORT/bridge (without the token)

  // How the process should end, once run() has returned because of a plug-in call.
  std::optional<ProcessEnd> end() const;

 private:
  struct Impl;
  explicit ServeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hushlane::serve
