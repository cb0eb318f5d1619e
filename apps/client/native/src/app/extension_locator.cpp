/*
 * Tries a build-tree path and then a path beside the program, returning the first that exists. Any
 * existing entry counts, not just a regular file. An empty program_dir skips the second candidate,
 * and without HUSHLANE_BUILD_EXTENSION_ROOT the first stays empty.
 */
#include "app/extension_locator.h"

#include <system_error>

namespace hushlane::app {

std::optional<std::filesystem::path> locate_extension(const std::filesystem::path& program_dir) {
  std::optional<std::filesystem::path> candidates[2];
#ifdef HUSHLANE_BUILD_EXTENSION_ROOT
  candidates[0] =
      std::filesystem::path(HUSHLANE_BUILD_EXTENSION_ROOT) / "extensions" / kExtensionFile;
#endif
  if (!program_dir.empty()) candidates[1] = program_dir / "extensions" / kExtensionFile;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (candidate &&
        std::filesystem::status(*candidate, ec).type() != std::filesystem::file_type::not_found &&
        !ec) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::filesystem::path program_dir() {
  std::error_code ec;
  // On Linux, reading the /proc/self/exe link gives the path of the running executable.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace hushlane::app
