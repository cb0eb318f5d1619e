/*
 * Copies a live SQLite database into a file with the online backup API. open_destination opens or
 * creates the target. backup_database then steps the copy in chunks, retries while the destination
 * is busy, and always finishes the backup object before it reports.
 */
#include "db/backup.h"

#include <string>

namespace hushlane::db {

namespace {

Result<Connection> open_destination(const std::filesystem::path& path) {
  // An empty name or ":memory:" would back up into a database that vanishes on close.
  if (path.empty() || path == ":memory:") return fail("not a file path");
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // Wrapping at once also releases the handle SQLite can return on a failed open; the error text
  // is read before that happens.
  Connection conn(handle);  // closes the handle on every path
  if (rc != SQLITE_OK) {
    return fail(handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
  }
  return conn;
}

}  // namespace

Status backup_database(Connection& source, const std::filesystem::path& destination) {
  auto dest = open_destination(destination);
  if (!dest) return fail("failed to open backup destination: " + dest.error());

  sqlite3_backup* backup = sqlite3_backup_init(dest->get(), "main", source.get(), "main");
  if (backup == nullptr) return fail("failed to initialize backup: " + dest->last_error());

  int busy_steps = 0;
  int rc = SQLITE_OK;
  for (;;) {
    rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      // The count restarts after any step that makes progress, so the copy gives up after about
      // 500 × 10 ms = 5 seconds of unbroken locking.
      if (++busy_steps > kBackupMaxBusySteps) break;
    } else if (rc == SQLITE_OK) {
      busy_steps = 0;
    } else {
      break;
    }
    sqlite3_sleep(kBackupPauseMs);
  }
  // Finish runs on every path to free the backup object; a step error is reported ahead of a
  // finish error.
  const int finish_rc = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return fail("backup failed: " + std::string(sqlite3_errstr(rc)));
  if (finish_rc != SQLITE_OK) return fail("backup failed: " + dest->last_error());
  return {};
}

}  // namespace hushlane::db
