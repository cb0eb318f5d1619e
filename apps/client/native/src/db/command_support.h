#pragma once
// Shared plumbing of the database commands: the command lock, the clock, and running a
// statement with the failure texts the commands answer. Values are always bound through
// the `bind` callback; SQL text is never built from arguments.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "db/database.h"
#include "db/sqlite.h"

namespace hushlane::db {

// Current Unix time in whole seconds; a clock before 1970 gives 0.
std::int64_t unix_now();

// Runs `body(Connection&)` while holding the database lock for the whole call. A poisoned
// lock answers "database lock failed: {e}" and the body does not run.
template <typename Body>
Result<Json> with_connection(Database& db, Body&& body) {
  auto lock = db.lock_for_command();
  if (!lock) return lock.failure();
  return std::forward<Body>(body)(*lock.value());
}

// Runs one statement that yields no rows. A failure to prepare, bind or run is answered as
// "{failure}: {e}". Answers the number of rows changed.
template <typename Bind>
Result<std::int64_t> execute(Connection& conn, std::string_view sql, std::string_view failure,
                             Bind&& bind) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::string(failure) + ": " + stmt.error());
  std::forward<Bind>(bind)(stmt.value());
  if (auto done = stmt->run(); !done) return fail(std::string(failure) + ": " + done.error());
  return conn.changes();
}

inline Result<std::int64_t> execute(Connection& conn, std::string_view sql,
                                    std::string_view failure) {
  return execute(conn, sql, failure, [](Statement&) {});
}

// Null for a write that succeeded, else its failure: the answer of most write commands.
inline Result<Json> null_or_failure(const Result<std::int64_t>& changed) {
  if (!changed) return changed.failure();
  return Json(nullptr);
}

// Prefixes of the three ways a query can fail.
struct QueryFailures {
  std::string_view prepare = "prepare failed";
  std::string_view start = "query failed";  // binding or the first step
  std::string_view row = "row read failed";
};

// Runs a query and calls `on_row(const Statement&)` for each row; `on_row` answers a Status
// whose failure text is reported after "{failures.row}: ".
template <typename Bind, typename OnRow>
Status for_each_row(Connection& conn, std::string_view sql, Bind&& bind, OnRow&& on_row,
                    const QueryFailures& failures = {}) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::string(failures.prepare) + ": " + stmt.error());
  std::forward<Bind>(bind)(stmt.value());
  for (bool first = true;; first = false) {
    auto more = stmt->step();
    if (!more) {
      return fail(std::string(first ? failures.start : failures.row) + ": " + more.error());
    }
    if (!*more) return {};
    if (auto s = on_row(std::as_const(stmt.value())); !s) {
      return fail(std::string(failures.row) + ": " + s.error());
    }
  }
}

// for_each_row collecting what `read(const Statement&) -> Result<Json>` makes of each row
// into a JSON array.
template <typename Bind, typename Read>
Result<Json> query_array(Connection& conn, std::string_view sql, Bind&& bind, Read&& read,
                         const QueryFailures& failures = {}) {
  Json rows = Json::array();
  auto status = for_each_row(
      conn, sql, std::forward<Bind>(bind),
      [&](const Statement& stmt) -> Status {
        auto row = read(stmt);
        if (!row) return row.failure();
        rows.push_back(std::move(row).value());
        return {};
      },
      failures);
  if (!status) return status.failure();
  return rows;
}

}  // namespace hushlane::db
