#pragma once
// Whole-database backup with SQLite's online backup interface.

#include <filesystem>

#include "base/result.h"
#include "db/sqlite.h"

namespace hushlane::db {

inline constexpr int kBackupPagesPerStep = 100;
inline constexpr int kBackupPauseMs = 10;
// Consecutive busy steps (destination locked by someone else) before giving up.
inline constexpr int kBackupMaxBusySteps = 500;

// Copies the main database of `source` over the file at `destination` (created if missing),
// kBackupPagesPerStep pages per step with kBackupPauseMs between steps. The caller holds
// the source's lock throughout. The destination is a plain file name, never a URI.
// Failures: "failed to open backup destination: {e}", "failed to initialize backup: {e}",
// "backup failed: {e}"; a failed backup leaves the destination as it was.
Status backup_database(Connection& source, const std::filesystem::path& destination);

}  // namespace hushlane::db
