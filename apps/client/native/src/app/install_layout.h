#pragma once
// Where the programs find what ships with them: always relative to the running program, so
// one tree works from the build folder, from /usr and from any folder it is unpacked in.
// A program at <prefix>/bin/NAME uses
//   <prefix>/share/hushlane/web                  the built page
//   <prefix>/share/hushlane/config               the packaged configuration
//   <prefix>/lib/hushlane/extensions/crsqlite.so the change-tracking extension
// The build folder is laid out the same way (cmake/HushlanePackaging.cmake installs the
// same paths); nothing is looked up in the source tree.

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace hushlane::app {

inline constexpr const char* kExtensionFile = "crsqlite.so";

struct InstallLayout {
  std::filesystem::path web_root;
  std::filesystem::path config_dir;
  std::filesystem::path extension;  // the file; it may be missing (see locate_extension)
};

// The layout of the prefix above `program_dir` (the folder holding the program).
InstallLayout install_layout(const std::filesystem::path& program_dir);

// The layout around the running program. Fails when /proc/self/exe cannot be read.
Result<InstallLayout> running_layout();

// Directory of the running executable (from /proc/self/exe, links resolved); empty when
// unknown.
std::filesystem::path program_dir();

// The running program's file (from /proc/self/exe, links resolved), read at the first
// call and kept: call it at start, so that after an update has swapped the install folder
// it still names the installed program and not the old tree's new place. Empty when
// unknown.
std::filesystem::path program_path();

// The extension of `layout` when it exists.
std::optional<std::filesystem::path> locate_extension(const InstallLayout& layout);

}  // namespace hushlane::app
