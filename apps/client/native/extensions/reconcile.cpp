/*
 * Compares a replicated table with its rows table (one entry per key, holding the causal length
 * cl, where odd means alive, and a fingerprint hash) and its clock table (one version per key and
 * column), then records the differences as local changes. First it asks, without writing, whether
 * rows were inserted, deleted or changed, or whether the column set differs. If none of these
 * holds it returns at once. Otherwise one savepoint takes a single db_version and applies value
 * bumps, dropped and added columns, fingerprint refresh, new rows and deletions in that order,
 * then saves the registry.
 */
#include "reconcile.h"

#include <algorithm>

#include "triggers.h"

namespace hushlane::crsql {

namespace {

// The quoted names of the table, its key column and its two bookkeeping tables, built once so that
// every SQL string below splices in the same forms.
struct Names {
  std::string table;
  std::string pk;
  std::string rows;
  std::string clock;
  explicit Names(const TrackedTable& t)
      : table(quote_identifier(t.name)),
        pk(quote_identifier(t.pk)),
        rows(quote_identifier(t.rows_table())),
        clock(quote_identifier(t.clock_table())) {}
};

// Runs a one-row query and answers whether its first column is non-zero. No row at all counts as
// false.
Result<bool> ask(sqlite3* db, const std::string& sql) {
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return stmt.failure();
  auto row = stmt->step();
  if (!row) return row.failure();
  return *row && stmt->column_int(0) != 0;
}

// The elements of a that are not in b. set_difference needs both lists sorted the same way.
// Example: a = {x, y, z}, b = {y} gives {x, z}.
std::vector<std::string> missing_from(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

Status run_bound(sqlite3* db, const std::string& sql, std::int64_t version) {
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return stmt.failure();
  stmt->bind(1, version);
  return stmt->run();
}

Status run_text(sqlite3* db, const std::string& sql, const std::string& text) {
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return stmt.failure();
  stmt->bind_text(1, text);
  return stmt->run();
}

}  // namespace

Status reconcile(ConnectionState& state, const TrackedTable& live, const TrackedTable* recorded) {
  sqlite3* db = state.db();
  const Names n(live);
  const std::vector<std::string> added = recorded != nullptr
                                             ? missing_from(live.columns, recorded->columns)
                                             : std::vector<std::string>{};
  const std::vector<std::string> removed = recorded != nullptr
                                               ? missing_from(recorded->columns, live.columns)
                                               : std::vector<std::string>{};
  // A table with no record counts as changed, so that its registry entry is written at the end.
  const bool columns_changed = recorded == nullptr || !added.empty() || !removed.empty();
  // Changed values can only be told apart while every fingerprinted column still exists.
  const TrackedTable* base = recorded != nullptr && removed.empty() ? recorded : nullptr;

  // Correlated with the outer alias t: a table row has an alive (odd cl) entry in the rows table.
  const std::string alive_row =
      "SELECT 1 FROM " + n.rows + " r WHERE r.pk = t." + n.pk + " AND r.cl % 2 = 1";
  // Inserts are table rows with no alive entry. Such a row was either never recorded or is
  // recorded as deleted (even cl).
  auto inserts = ask(
      db, "SELECT EXISTS (SELECT 1 FROM " + n.table + " t WHERE NOT EXISTS (" + alive_row + "))");
  if (!inserts) return inserts.failure();
  // Deletes are alive entries whose key is gone from the table.
  auto deletes = ask(db, "SELECT EXISTS (SELECT 1 FROM " + n.rows +
                             " r WHERE r.cl % 2 = 1 AND NOT EXISTS (SELECT 1 FROM " + n.table +
                             " t WHERE t." + n.pk + " = r.pk))");
  if (!deletes) return deletes.failure();
  // Keys of alive entries whose stored hash differs from the fingerprint computed now over the
  // recorded columns. IS NOT also treats a NULL hash as different.
  const std::string mismatched =
      base == nullptr
          ? std::string()
          : "SELECT r.key FROM " + n.rows + " r JOIN " + n.table + " t ON t." + n.pk +
                " = r.pk WHERE r.cl % 2 = 1 AND r.hash IS NOT " + fingerprint_call(*base, "t");
  bool updates = false;
  if (base != nullptr) {
    auto found = ask(db, "SELECT EXISTS (" + mismatched + ")");
    if (!found) return found.failure();
    updates = *found;
  }
  // With nothing to record, no savepoint is opened and no version is taken.
  if (!*inserts && !*deletes && !updates && !columns_changed) return {};

  return in_savepoint(db, "crsql_reconcile", [&]() -> Status {
    // One version stamps every change in this pass. The insert step relies on it to find the rows
    // it has just written.
    auto version = state.db_version();
    if (!version) return version.failure();
    const std::string stamp = "db_version = ?1, seq = crsql_internal_seq(), site = 0";
    if (updates) {
      // Values changed behind the triggers' back: every tracked column of such a row gets
      // one more version, then the fingerprint is brought up to date.
      if (auto s = run_bound(db,
                             "UPDATE " + n.clock + " SET col_version = col_version + 1, " + stamp +
                                 " WHERE key IN (" + mismatched + ")",
                             *version);
          !s) {
        return s;
      }
      // This hash still uses the recorded columns. If the columns changed as well, the later
      // refresh recomputes it over the live set.
      if (auto s = exec(db, "UPDATE " + n.rows + " SET hash = (SELECT " +
                                fingerprint_call(*base, "t") + " FROM " + n.table + " t WHERE t." +
                                n.pk + " = " + n.rows + ".pk) WHERE key IN (" + mismatched + ")");
          !s) {
        return s;
      }
    }
    if (!removed.empty()) {
      // Dropping versions must never lower the highest version handed out.
      auto highest = state.stored_max_version();
      if (!highest) return highest.failure();
      if (auto s = run_bound(db,
                             "INSERT INTO crsql_meta (key, value) VALUES ('db_version_floor', ?1)"
                             " ON CONFLICT (key) DO UPDATE SET value = max(value, excluded.value)",
                             *highest);
          !s) {
        return s;
      }
      for (const auto& column : removed) {
        // Each dropped column's versions are removed for every key, dead rows included.
        if (auto s = run_text(db, "DELETE FROM " + n.clock + " WHERE cid = ?1", column); !s) {
          return s;
        }
      }
    }
    for (const auto& column : added) {
      // For an added column, every alive row gets version 1 at this db_version. An entry that
      // already exists for that key and column gets one more version instead.
      auto stmt =
          Stmt::prepare(db, "INSERT INTO " + n.clock +
                                " (key, cid, col_version, db_version, seq, site)"
                                " SELECT r.key, ?2, 1, ?1, crsql_internal_seq(), 0 FROM " +
                                n.rows +
                                " r WHERE r.cl % 2 = 1"
                                " ON CONFLICT (key, cid) DO UPDATE SET"
                                " col_version = col_version + 1, " +
                                "db_version = excluded.db_version, seq = excluded.seq, site = 0");
      if (!stmt) return stmt.failure();
      stmt->bind(1, *version).bind_text(2, column);
      if (auto s = stmt->run(); !s) return s;
    }
    // Once the column set changes, alive rows are rehashed over the live columns, so the next
    // comparison uses the new set.
    if (columns_changed && recorded != nullptr) {
      if (auto s = exec(db, "UPDATE " + n.rows + " SET hash = (SELECT " +
                                fingerprint_call(live, "t") + " FROM " + n.table + " t WHERE t." +
                                n.pk + " = " + n.rows + ".pk) WHERE cl % 2 = 1");
          !s) {
        return s;
      }
    }
    if (*inserts) {
      // A key never seen gets cl 1. A key recorded as deleted moves to the next odd cl, e.g. 2 to
      // 3, with a fresh hash.
      if (auto s = run_bound(
              db,
              "INSERT INTO " + n.rows + " (pk, cl, db_version, seq, site, hash) SELECT t." + n.pk +
                  ", 1, ?1, crsql_internal_seq(), 0, " + fingerprint_call(live, "t") + " FROM " +
                  n.table + " t WHERE NOT EXISTS (" + alive_row +
                  ") ON CONFLICT (pk) DO UPDATE SET cl = cl + 1, " +
                  "db_version = excluded.db_version, seq = excluded.seq,"
                  " site = 0, hash = excluded.hash",
              *version);
          !s) {
        return s;
      }
      // Rows stamped with this pass's version get version 1 for every tracked column that has no
      // entry yet.
      if (!live.columns.empty()) {
        std::string names;
        for (const auto& column : live.columns) {
          if (!names.empty()) names += ", ";
          names += "(" + quote_literal(column) + ")";
        }
        if (auto s = run_bound(db,
                               "INSERT INTO " + n.clock +
                                   " (key, cid, col_version, db_version, seq, site)"
                                   " SELECT r.key, c.column1, 1, ?1, crsql_internal_seq(), 0"
                                   " FROM " +
                                   n.rows + " r, (VALUES " + names +
                                   ") c WHERE r.cl % 2 = 1 AND r.db_version = ?1"
                                   " AND NOT EXISTS (SELECT 1 FROM " +
                                   n.clock + " x WHERE x.key = r.key AND x.cid = c.column1)",
                               *version);
            !s) {
          return s;
        }
      }
    }
    // Deleted rows move from an odd to an even cl (e.g. 1 to 2) and lose their hash. The clock
    // entries of rows turned even in this pass are then dropped.
    if (*deletes) {
      if (auto s = run_bound(db,
                             "UPDATE " + n.rows + " SET cl = cl + 1, " + stamp +
                                 ", hash = NULL WHERE cl % 2 = 1 AND NOT EXISTS (SELECT 1 FROM " +
                                 n.table + " t WHERE t." + n.pk + " = " + n.rows + ".pk)",
                             *version);
          !s) {
        return s;
      }
      if (auto s = run_bound(db,
                             "DELETE FROM " + n.clock + " WHERE key IN (SELECT key FROM " + n.rows +
                                 " WHERE cl % 2 = 0 AND db_version = ?1)",
                             *version);
          !s) {
        return s;
      }
    }
    // The registry is rewritten only for a new table or a changed column set.
    if (columns_changed) return save_registry(db, live);
    return {};
  });
}

}  // namespace hushlane::crsql
