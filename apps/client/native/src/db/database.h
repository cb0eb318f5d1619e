#pragma once
// Database: the one SQLite connection of the process behind one lock (managed as DbState).
// open() sets the pragmas, loads the change-tracking extension when a path is given, runs
// the migrations and enables change tracking for `messages`.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/result.h"
#include "db/sqlite.h"

namespace hushlane::db {

class Database {
 public:
  using Lock = Guarded<Connection>::Lock;

  // Opens `path`; `extension` is the crsqlite library to load, if any. Progress lines
  // ("[db] ...") go to standard output; failures come back as their texts.
  static Result<Database> open(const std::filesystem::path& path,
                               const std::optional<std::filesystem::path>& extension,
                               std::ostream& out = std::cout);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // The connection, held for the caller's whole command. Failure text is the poison
  // message ("poisoned lock: another task failed inside").
  Result<Lock> lock();
  // lock() with its failure worded "database lock failed: {e}", as database commands answer.
  Result<Lock> lock_for_command();

  // Runs `SELECT crsql_finalize();` at exit. Failure: "crsql_finalize failed: {e}".
  Status finalize_crr();

  const std::filesystem::path& path() const { return path_; }
  bool change_tracking() const { return change_tracking_; }

 private:
  Database(std::filesystem::path path, Connection conn, bool change_tracking);

  std::filesystem::path path_;
  std::unique_ptr<Guarded<Connection>> conn_;
  bool change_tracking_ = false;
};

}  // namespace hushlane::db
