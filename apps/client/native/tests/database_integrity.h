#pragma once
// PRAGMA integrity_check of a database file through a connection of its own: "ok", SQLite's
// first complaint, or the reason the file could not be opened.

#include <filesystem>
#include <string>

#include "db/sqlite.h"

namespace hushlane::testing {

inline std::string integrity(const std::filesystem::path& db_path) {
  auto conn = db::Connection::open(db_path.string());
  if (!conn) return conn.error();
  auto stmt = conn->prepare("PRAGMA integrity_check");
  if (!stmt) return stmt.error();
  auto row = stmt->step();
  return row && *row ? stmt->column_text(0) : "no row";
}

}  // namespace hushlane::testing
