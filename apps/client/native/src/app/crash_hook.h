#pragma once
// Native crash reports. A command body that throws, std::terminate and fatal signals
// each leave one `crash_reports` row (source `native-panic`). Signal handlers cannot
// touch SQLite, so they write a small crash file that the next start imports.

#include <filesystem>
#include <string>

#include "base/version.h"

namespace hushlane::app {

inline constexpr const char* kAppVersion = kVersion;
inline constexpr const char* kPlatformName = "linux";

// "crash-" + milliseconds since the epoch in lowercase hex.
std::string crash_id(long long epoch_ms);

// Inserts one row through a short-lived connection of its own; every failure is
// swallowed, because the crash path must never raise a second failure.
void record_crash(const std::filesystem::path& db_path, const std::string& message,
                  const std::string& location);

// Installs the terminate handler and fatal-signal handlers for `db_path`, after first
// importing any crash file a previous run left beside it.
void install_crash_hook(const std::filesystem::path& db_path);

// Imports and removes the crash file left next to `db_path`, if any.
void import_pending_crash(const std::filesystem::path& db_path);

}  // namespace hushlane::app
