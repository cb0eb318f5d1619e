// hushlane-serve: the native core without a window.
//   --stdio            the command bridge as JSON lines on standard input/output
//   --data-dir DIR     use DIR as the data directory (same as HUSHLANE_DATA_DIR)

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "app/application.h"
#include "bridge/command_executor.h"
#include "bridge/stdio_transport.h"

namespace {

int usage(const char* problem) {
  std::cerr << "hushlane-serve: " << problem << "\n"
            << "usage: hushlane-serve --stdio [--data-dir DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool stdio = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--stdio") {
      stdio = true;
    } else if (arg == "--data-dir" && i + 1 < argc) {
      setenv("HUSHLANE_DATA_DIR", argv[++i], 1);
    } else if (arg == "--help" || arg == "-h") {
      return usage("serves the native core");
    } else {
      return usage(("unknown argument: " + std::string(arg)).c_str());
    }
  }
  if (!stdio) return usage("choose a transport");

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
