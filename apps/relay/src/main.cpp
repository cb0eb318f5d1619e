// hushlane-relay: runs one relay node until SIGINT or SIGTERM.

#include <sodium.h>
#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "config.h"
#include "log.h"
#include "net.h"
#include "node.h"

namespace {

// A node holds one descriptor per client: take the whole allowance the system grants.
void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hushlane::relay;
  if (sodium_init() < 0) {
    std::fprintf(stderr, "hushlane-relay: libsodium failed to initialise\n");
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  auto config = parse_config(args, process_environment());
  if (!config) {
    std::fprintf(stderr, "hushlane-relay: %s\n", config.error().c_str());
    return 2;
  }
  if (config->show_help) {
    std::cout << usage();
    return 0;
  }
  log::set_level(config->log_level);
  raise_open_file_limit();

  auto node = RelayNode::create(std::move(config).value());
  if (!node) {
    std::fprintf(stderr, "hushlane-relay: %s\n", node.error().c_str());
    return 1;
  }
  RelayNode& relay = **node;

  // Signals are waited for on a thread of their own so the node's thread only serves.
  asio::io_context signal_io;
  asio::signal_set signals(signal_io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) relay.shutdown();
  });
  std::thread signal_thread([&] { signal_io.run(); });

  // Scripts and tools read this line to learn the port when --listen asked for port 0.
  std::cout << "hushlane-relay listening on port " << relay.port() << " as " << relay.public_url()
            << std::endl;
  relay.run();

  signals.cancel();
  signal_io.stop();
  signal_thread.join();
  log::info("stopped");
  return 0;
}
