/*
 * Picks the directory for the app's data from environment variables, checked in a fixed order on
 * each call.
 */
#include "files/data_dir.h"

#include <cstdlib>
#include <string>

namespace hushlane::files {

namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path data_dir() {
  // It is read with plain getenv, so unlike the variables below it is used even when set to an
  // empty string.
  if (const char* explicit_dir = std::getenv("HUSHLANE_DATA_DIR")) {
    return std::filesystem::path(explicit_dir);
  }
  if (const char* xdg = non_empty_env("XDG_DATA_HOME")) {
    return std::filesystem::path(xdg) / kBundleIdentifier;
  }
  if (const char* home = non_empty_env("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / kBundleIdentifier;
  }
  return std::filesystem::path(".");
}

}  // namespace hushlane::files
