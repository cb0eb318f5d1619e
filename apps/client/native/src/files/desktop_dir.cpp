/*
 * Finds the user's desktop folder: an explicit variable first, then the XDG_DESKTOP_DIR line of
 * user-dirs.dirs, then ~/Desktop. home_dir supplies the home used both for the config location and
 * for $HOME expansion. parse_user_dirs_desktop parses text the caller has already read.
 */
#include "files/desktop_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hushlane::files {

namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home);
  // When HOME is unset or empty, the current user's password entry is used. getpwuid_r fills the
  // 16384-byte buffer as scratch space for its strings.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  // Carriage returns are trimmed too, so files with CRLF line ends parse.
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::filesystem::path> parse_user_dirs_desktop(std::string_view text,
                                                             const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  std::size_t start = 0;
  // Using <= lets the text after the last newline, even an empty one, be read as a line. start
  // then passes the end and the loop stops.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
    if (line.substr(0, kKey.size()) != kKey) continue;
    line = trim(line.substr(kKey.size()));
    // A longer key such as XDG_DESKTOP_DIR_OLD leaves "_OLD=" here and is skipped, as are comment
    // lines.
    if (line.empty() || line.front() != '=') continue;
    line = trim(line.substr(1));
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
      line = line.substr(1, line.size() - 2);
    }
    std::filesystem::path value;
    constexpr std::string_view kHome = "$HOME";
    if (line == kHome) {
      value = home;
    } else if (line.substr(0, kHome.size() + 1) == "$HOME/") {
      value = home / std::string(line.substr(kHome.size() + 1));
    } else if (!line.empty() && line.front() == '/') {
      value = std::string(line);
    } else {
      continue;  // relative paths are not allowed in this file
    }
    found = value;  // the last entry wins, as when the file is sourced by a shell
  }
  return found;
}

std::optional<std::filesystem::path> desktop_dir() {
  if (const char* explicit_dir = non_empty_env(kDesktopDirVariable)) {
    return std::filesystem::path(explicit_dir);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  // An empty XDG_CONFIG_HOME counts as unset.
  std::filesystem::path config = non_empty_env("XDG_CONFIG_HOME") != nullptr
                                     ? std::filesystem::path(std::getenv("XDG_CONFIG_HOME"))
                                     : *home / ".config";
  std::ifstream file(config / "user-dirs.dirs");
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    // A missing or unreadable file, or one without a usable entry, falls through to ~/Desktop.
    if (auto desktop = parse_user_dirs_desktop(text.str(), *home)) return desktop;
  }
  return *home / "Desktop";
}

}  // namespace hushlane::files
