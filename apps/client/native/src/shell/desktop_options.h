#pragma once
// Command line and environment of the desktop program:
//   --data-dir DIR        the data directory (same as HUSHLANE_DATA_DIR)
//   --web-root DIR        the built page (default: share/hushlane/web of the program's
//                         prefix, see app/install_layout.h)
//   HUSHLANE_DEV_SERVER=1 load the page from the development server instead (development
//                         builds only)
// Other arguments are left to Qt and the web engine (for example --no-sandbox).

#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace hushlane::shell {

struct DesktopOptions {
  std::optional<std::string> data_dir;
  std::filesystem::path web_root;
  bool dev_server = false;
};

Result<DesktopOptions> parse_desktop_options(const QStringList& arguments);

}  // namespace hushlane::shell
