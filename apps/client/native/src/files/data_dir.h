#pragma once
// The data directory: HUSHLANE_DATA_DIR used literally when set, else
// $XDG_DATA_HOME/com.hushlane.desktop (default ~/.local/share/com.hushlane.desktop),
// else ".". Resolved anew on every call.

#include <filesystem>

namespace hushlane::files {

inline constexpr const char* kBundleIdentifier = "com.hushlane.desktop";

std::filesystem::path data_dir();

}  // namespace hushlane::files
