#pragma once
// Finds extensions/crsqlite.so: first under the build tree fixed at build time (so
// development builds need no packaging), then beside the running program.

#include <filesystem>
#include <optional>

namespace hushlane::app {

inline constexpr const char* kExtensionFile = "crsqlite.so";

std::optional<std::filesystem::path> locate_extension(const std::filesystem::path& program_dir);

// Directory of the running executable (from /proc/self/exe); empty when unknown.
std::filesystem::path program_dir();

}  // namespace hushlane::app
