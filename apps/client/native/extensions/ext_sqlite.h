#pragma once
// SQLite as seen from inside the loadable extension: every call goes through the routine
// table SQLite hands over at load time (sqlite3ext.h), never through a linked library.
// Stmt is a small RAII statement whose failures carry sqlite3_errmsg() as their text.

#include <sqlite3ext.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

SQLITE_EXTENSION_INIT3

namespace hushlane::crsql {

// `name` as a double-quoted SQL identifier ("a""b" for a"b).
std::string quote_identifier(std::string_view name);
// `text` as a single-quoted SQL string literal ('it''s').
std::string quote_literal(std::string_view text);

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  static Result<Stmt> prepare(sqlite3* db, std::string_view sql);

  Stmt& bind(int index, std::int64_t value);
  Stmt& bind_text(int index, std::string_view text);
  Stmt& bind_blob(int index, const void* data, std::size_t size);
  Stmt& bind_value(int index, sqlite3_value* value);
  Stmt& bind_null(int index);

  // One step: true while a row is available.
  Result<bool> step();
  // Steps to the end, for statements without rows.
  Status run();
  void reset();

  std::int64_t column_int(int column) const { return sqlite3_column_int64(stmt_, column); }
  int column_type(int column) const { return sqlite3_column_type(stmt_, column); }
  std::string column_text(int column) const;
  sqlite3_value* column_value(int column) const { return sqlite3_column_value(stmt_, column); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  explicit Stmt(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_ = nullptr;
  int bind_rc_ = SQLITE_OK;
};

// Runs statements without results; failure text is SQLite's message.
Status exec(sqlite3* db, std::string_view sql);

// Runs `body()` (answering Status) inside SAVEPOINT `name`: released on success, rolled
// back to on failure, so the body's writes happen entirely or not at all.
template <typename Body>
Status in_savepoint(sqlite3* db, const std::string& name, Body&& body) {
  const std::string quoted = quote_identifier(name);
  if (auto s = exec(db, "SAVEPOINT " + quoted); !s) return s;
  Status status = body();
  if (status) status = exec(db, "RELEASE " + quoted);
  if (!status) {
    (void)exec(db, "ROLLBACK TO " + quoted);
    (void)exec(db, "RELEASE " + quoted);
  }
  return status;
}

}  // namespace hushlane::crsql
