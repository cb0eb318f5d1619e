// hushlane-serve: the native core without a window.
//   --stdio            the command bridge as JSON lines on standard input/output
//   (default)          serve mode: the built page, /runtime-config.json and the
//                      token-protected WebSocket bridge on a loopback address
//   --port N, --host ADDR, --web-root DIR, --data-dir DIR: see serve/serve_options.h

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/application.h"
#include "app/install_layout.h"
#include "bridge/command_executor.h"
#include "bridge/stdio_transport.h"
#include "page/packaged_config.h"
#include "page/process_restart.h"
#include "serve/serve_options.h"
#include "serve/serve_server.h"
#include "updater/update_config.h"
#include "updater/updater.h"

namespace {

int usage(const std::string& problem) {
  std::cerr << "hushlane-serve: " << problem << "\n" << hushlane::serve::kServeUsage;
  return 2;
}

int run_stdio() {
  // Standard output carries only replies in --stdio mode, so the start-up lines go to
  // standard error there.
  auto app = hushlane::app::Application::start(std::cerr);
  if (!app) {
    std::cerr << "hushlane-serve: " << app.error() << std::endl;
    return 1;
  }
  {
    hushlane::bridge::CommandExecutor executor((*app)->registry());
    hushlane::bridge::serve_stdio(executor, std::cin, std::cout);
  }
  (*app)->shutdown();
  return 0;
}

int run_serve(const hushlane::serve::ServeOptions& options, char** argv) {
  namespace page = hushlane::page;
  namespace serve = hushlane::serve;
  auto config = page::load_packaged_config();
  if (!config) {
    std::cerr << "hushlane-serve: " << config.error() << std::endl;
    return 1;
  }
  const auto layout = hushlane::app::running_layout();
  if (!layout) {
    std::cerr << "hushlane-serve: " << layout.error() << std::endl;
    return 1;
  }
  serve::ServeSettings settings;
  settings.address = options.host;
  settings.port = options.port;
  settings.web_root = options.web_root.value_or(layout->web_root);
  settings.config = std::move(config).value();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(settings.web_root / "index.html", ec)) {
    std::cerr << "hushlane-serve: warning: no index.html in " << settings.web_root.string()
              << " (build the page: npm run build in apps/client/web)" << std::endl;
  }

  auto app = hushlane::app::Application::start(std::cout);
  if (!app) {
    std::cerr << "hushlane-serve: " << app.error() << std::endl;
    return 1;
  }
  std::optional<serve::ProcessEnd> end;
  {
    boost::asio::io_context io;
    // Ends (waiting for a running call) before the io_context its answers are posted to.
    hushlane::updater::Updater updater(
        hushlane::updater::update_settings(settings.config, hushlane::app::program_path()));
    settings.updater = &updater;
    hushlane::bridge::CommandExecutor executor((*app)->registry());
    auto server = serve::ServeServer::start(io, executor, settings);
    if (!server) {
      std::cerr << "hushlane-serve: " << server.error() << std::endl;
      executor.stop();
      (*app)->shutdown();
      return 1;
    }
    std::cout << "hushlane-serve: open " << (*server)->page_url() << std::endl;
    io.run();
    end = (*server)->end();
    // Let queued commands finish while the io_context still exists: their replies are
    // posted to it (and dropped, since it no longer runs).
    executor.stop();
  }
  (*app)->shutdown();
  if (end && end->restart) {
    std::cout.flush();
    const auto restarted = page::restart_program(hushlane::app::program_path(), argv);
    std::cerr << "hushlane-serve: " << restarted.error() << std::endl;
    return 1;
  }
  return end ? end->code : 0;
}

}  // namespace

int main(int argc, char** argv) {
  hushlane::app::program_path();  // kept from now on: a restart runs the installed path
  auto options = hushlane::serve::parse_serve_options(argc, argv);
  if (!options) return usage(options.error());
  if (options->help) return usage("serves the native core");
  if (options->data_dir) setenv("HUSHLANE_DATA_DIR", options->data_dir->c_str(), 1);
  return options->stdio ? run_stdio() : run_serve(*options, argv);
}
