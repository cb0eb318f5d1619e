/*
 * Derives the web, config and extension paths from the parent of the program's folder. A program
 * in /usr/bin gives /usr/share/hushlane/web, /usr/share/hushlane/config and
 * /usr/lib/hushlane/extensions/crsqlite.so.
 */
#include "app/install_layout.h"

#include <system_error>

namespace hushlane::app {

InstallLayout install_layout(const std::filesystem::path& program_dir) {
  const auto prefix = program_dir.parent_path();
  const auto share = prefix / "share" / "hushlane";
  return InstallLayout{share / "web", share / "config",
                       prefix / "lib" / "hushlane" / "extensions" / kExtensionFile};
}

Result<InstallLayout> running_layout() {
  const auto dir = program_dir();
  if (dir.empty()) return fail("cannot find the running program (/proc/self/exe)");
  return install_layout(dir);
}

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path program_path() {
  // A function-local static is initialised once, on the first call, so every later call returns
  // that same path.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
  }();
  return path;
}

std::optional<std::filesystem::path> locate_extension(const InstallLayout& layout) {
  std::error_code ec;
  // Only a regular file (after following links) counts, and an error gives no result.
  if (std::filesystem::is_regular_file(layout.extension, ec)) return layout.extension;
  return std::nullopt;
}

}  // namespace hushlane::app
