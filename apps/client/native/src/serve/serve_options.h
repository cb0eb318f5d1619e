#pragma once
// Command line of hushlane-serve:
//   --stdio            the bridge as JSON lines on standard input/output
//   --port N           serve mode on port N (0, the default: the system chooses)
//   --host ADDR        serve mode's address: a loopback address only (default 127.0.0.1)
//   --web-root DIR     the built page to serve (default: share/hushlane/web of the program's
//                      prefix, see app/install_layout.h)
//   --data-dir DIR     the data directory (same as HUSHLANE_DATA_DIR)
// Without --stdio the program runs in serve mode.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::serve {

struct ServeOptions {
  bool stdio = false;
  bool help = false;
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::optional<std::filesystem::path> web_root;
  std::optional<std::string> data_dir;
};

Result<ServeOptions> parse_serve_options(int argc, const char* const* argv);

// The IP literal to bind for `host`: "localhost" is 127.0.0.1; 127.0.0.0/8 and ::1 are
// taken as given; anything else fails with "--host must be a loopback address: {host}".
Result<std::string> loopback_address(std::string_view host);

inline constexpr const char* kServeUsage =
    "usage: hushlane-serve [--port N] [--host 127.0.0.1] [--web-root DIR] [--data-dir DIR]\n"
    "       hushlane-serve --stdio [--data-dir DIR]\n";

}  // namespace hushlane::serve
