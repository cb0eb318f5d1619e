#pragma once
// Thin RAII layer over the SQLite C API. Every value is bound, never spliced into SQL.
// Failures carry sqlite3_errmsg() as their text, so callers can wrap it as "{what}: {e}".

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::db {

class Statement;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (creating if missing) read-write with URI names and no SQLite-level mutex.
  static Result<Connection> open(const std::string& path);

  // Runs one or more statements with no results. Failure text is SQLite's message.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  std::string last_error() const;
  std::int64_t changes() const;
  sqlite3* get() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQL ("?1").
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind_blob(int index, const void* data, std::size_t size);
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::string>& text);

  // Steps once: true while a row is available, false when done. Binding errors
  // surface here.
  Result<bool> step();
  // Steps until done, for statements without rows.
  Status run();
  Status reset();

  int column_type(int column) const;
  bool is_null(int column) const;
  std::string column_text(int column) const;
  std::int64_t column_int(int column) const;
  std::string column_blob(int column) const;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int bind_rc_ = SQLITE_OK;
};

// PRAGMA user_version as an unsigned 32-bit number.
Result<std::uint32_t> get_version(Connection& conn);

}  // namespace hushlane::db
