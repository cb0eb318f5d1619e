#pragma once
// The user's desktop folder, where received files are saved. Resolved anew on every call:
// HUSHLANE_DESKTOP_DIR when set and not empty; else XDG_DESKTOP_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), as xdg-user-dir reads
// it; else ~/Desktop. Empty when no home directory is known. The folder need not exist.

#include <filesystem>
#include <optional>
#include <string_view>

namespace hushlane::files {

inline constexpr const char* kDesktopDirVariable = "HUSHLANE_DESKTOP_DIR";

std::optional<std::filesystem::path> desktop_dir();

// The XDG_DESKTOP_DIR entry of a user-dirs.dirs text with "$HOME" expanded to `home`;
// empty when the entry is absent or not an absolute path.
std::optional<std::filesystem::path> parse_user_dirs_desktop(std::string_view text,
                                                             const std::filesystem::path& home);

}  // namespace hushlane::files
