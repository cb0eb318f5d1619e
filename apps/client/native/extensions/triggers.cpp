/*
 * Builds, as SQL text, the TEMP triggers that record local writes to a tracked table in its rows
 * and clock tables. create_triggers first drops the four triggers by name, then defines one per
 * kind in kTriggerKinds, each guarded so it fires only while crsql_internal_merging() is 0. Their
 * bodies come from record_alive, record_updated and record_deleted, which share one causal-length
 * rule: an odd cl means the key is alive and an even one means it is deleted.
 */
#include "triggers.h"

namespace hushlane::crsql {

namespace {

// These four kinds name every trigger that create_triggers makes, so drop_triggers removes all of
// them.
constexpr const char* kTriggerKinds[] = {"insert", "update", "rekey", "delete"};

std::string trigger_name(const TrackedTable& table, const char* kind) {
  return quote_identifier(table.name + "__crsql_" + kind);
}

// Records that the row `row` (NEW or OLD) comes alive: a causal-length step from even to
// odd (a new key starts at 1), and version 1, or one more, for every tracked column.
std::string record_alive(const TrackedTable& table, const std::string& row) {
  const std::string rows = quote_identifier(table.rows_table());
  const std::string pk = row + "." + quote_identifier(table.pk);
  // Every SET expression reads the row's old cl, so the four CASEs agree. An even cl (deleted,
  // e.g. 2) becomes 3 with a fresh version and site 0, while an odd cl keeps its version and only
  // the hash moves. "WHERE true" is the clause SQLite needs before ON CONFLICT in an INSERT ...
  // SELECT so that it can parse the upsert.
  std::string sql =
      "INSERT INTO " + rows +
      " (pk, cl, db_version, seq, site, hash)"
      " SELECT " +
      pk + ", 1, crsql_internal_version(), crsql_internal_seq(), 0, " +
      fingerprint_call(table, row) +
      " WHERE true"
      " ON CONFLICT (pk) DO UPDATE SET hash = excluded.hash,"
      " db_version = CASE WHEN cl % 2 = 0 THEN excluded.db_version ELSE db_version END,"
      " seq = CASE WHEN cl % 2 = 0 THEN excluded.seq ELSE seq END,"
      " site = CASE WHEN cl % 2 = 0 THEN 0 ELSE site END,"
      " cl = CASE WHEN cl % 2 = 0 THEN cl + 1 ELSE cl END;";
  // A table with no tracked columns gets only the causal-length record.
  if (table.columns.empty()) return sql;
  std::string names;
  for (const auto& column : table.columns) {
    if (!names.empty()) names += ", ";
    names += "(" + quote_literal(column) + ")";
  }
  // The key comes from the rows record written just above. Each column name from VALUES becomes a
  // cid, starting at version 1 or stepping an existing version by one.
  sql += "INSERT INTO " + quote_identifier(table.clock_table()) +
         " (key, cid, col_version, db_version, seq, site)"
         " SELECT r.key, c.column1, 1, crsql_internal_version(), crsql_internal_seq(), 0"
         " FROM " +
         rows + " AS r, (VALUES " + names + ") AS c WHERE r.pk = " + pk +
         " ON CONFLICT (key, cid) DO UPDATE SET col_version = col_version + 1,"
         " db_version = excluded.db_version, seq = excluded.seq, site = 0;";
  return sql;
}

// Records that the row with key OLD.pk is gone: causal length from odd to even, and the
// column versions of the life that ended are dropped.
std::string record_deleted(const TrackedTable& table) {
  const std::string rows = quote_identifier(table.rows_table());
  const std::string pk = "OLD." + quote_identifier(table.pk);
  // A key with no rows record gets cl 2 directly. For an existing key the WHERE acts only on an
  // odd cl, e.g. 3 becomes 4, so a key that is already even is left as it is. The clock delete
  // then finds the key through the rows record, which the upsert ensures exists.
  return "INSERT INTO " + rows +
         " (pk, cl, db_version, seq, site, hash)"
         " VALUES (" +
         pk +
         ", 2, crsql_internal_version(), crsql_internal_seq(), 0, NULL)"
         " ON CONFLICT (pk) DO UPDATE SET cl = cl + 1, db_version = excluded.db_version,"
         " seq = excluded.seq, site = 0, hash = NULL WHERE cl % 2 = 1;"
         "DELETE FROM " +
         quote_identifier(table.clock_table()) + " WHERE key = (SELECT key FROM " + rows +
         " WHERE pk = " + pk + ");";
}

// Records one more version of every column whose value the UPDATE changed.
std::string record_updated(const TrackedTable& table) {
  const std::string rows = quote_identifier(table.rows_table());
  const std::string pk = "NEW." + quote_identifier(table.pk);
  // changed is a UNION ALL of one-row SELECTs, each yielding the column's name only when IS NOT
  // reports a difference (IS NOT treats two NULLs as equal); any_changed ORs the same tests.
  std::string changed;
  std::string any_changed;
  for (const auto& column : table.columns) {
    const std::string col = quote_identifier(column);
    const std::string test = "OLD." + col + " IS NOT NEW." + col;
    if (!changed.empty()) changed += " UNION ALL ";
    changed += "SELECT " + quote_literal(column) + " AS cid WHERE " + test;
    if (!any_changed.empty()) any_changed += " OR ";
    any_changed += test;
  }
  // Without tracked columns there is nothing to record, but a trigger body must hold a statement,
  // so a no-op SELECT fills it.
  if (changed.empty()) return "SELECT 1;";
  // Each changed column steps its version by one, or starts at 1 when it has no clock record. The
  // hash is recomputed from NEW only when at least one tracked column differs.
  return "INSERT INTO " + quote_identifier(table.clock_table()) +
         " (key, cid, col_version, db_version, seq, site)"
         " SELECT r.key, c.cid, 1, crsql_internal_version(), crsql_internal_seq(), 0"
         " FROM " +
         rows + " AS r, (" + changed + ") AS c WHERE r.pk = " + pk +
         " ON CONFLICT (key, cid) DO UPDATE SET col_version = col_version + 1,"
         " db_version = excluded.db_version, seq = excluded.seq, site = 0;"
         "UPDATE " +
         rows + " SET hash = " + fingerprint_call(table, "NEW") + " WHERE pk = " + pk + " AND (" +
         any_changed + ");";
}

}  // namespace

// With no tracked columns the call has no arguments.
std::string fingerprint_call(const TrackedTable& table, const std::string& prefix) {
  std::string args;
  for (const auto& column : table.columns) {
    if (!args.empty()) args += ", ";
    args += prefix + "." + quote_identifier(column);
  }
  return "crsql_internal_fingerprint(" + args + ")";
}

// The temp. qualifier matches the TEMP triggers, and IF EXISTS lets this run on a table that has
// no triggers yet.
Status drop_triggers(sqlite3* db, const TrackedTable& table) {
  std::string sql;
  for (const char* kind : kTriggerKinds) {
    sql += "DROP TRIGGER IF EXISTS temp." + trigger_name(table, kind) + ";";
  }
  return exec(db, sql);
}

Status create_triggers(sqlite3* db, const TrackedTable& table) {
  // Dropping first makes this a replacement, so it can be called again after the tracked columns
  // change.
  if (auto s = drop_triggers(db, table); !s) return s;
  const std::string target = "main." + quote_identifier(table.name);
  const std::string pk = quote_identifier(table.pk);
  const std::string silent = "crsql_internal_merging() = 0";
  // The update trigger handles UPDATEs that keep the key. The rekey trigger fires only when the
  // key column is assigned a different value, and records the old key's deletion followed by the
  // new key coming alive. Their WHEN conditions (IS versus IS NOT) exclude each other.
  const std::string sql =
      "CREATE TEMP TRIGGER " + trigger_name(table, "insert") + " AFTER INSERT ON " + target +
      " WHEN " + silent + " BEGIN " + record_alive(table, "NEW") + " END;" +
      "CREATE TEMP TRIGGER " + trigger_name(table, "update") + " AFTER UPDATE ON " + target +
      " WHEN " + silent + " AND OLD." + pk + " IS NEW." + pk + " BEGIN " + record_updated(table) +
      " END;" + "CREATE TEMP TRIGGER " + trigger_name(table, "rekey") + " AFTER UPDATE OF " + pk +
      " ON " + target + " WHEN " + silent + " AND OLD." + pk + " IS NOT NEW." + pk + " BEGIN " +
      record_deleted(table) + record_alive(table, "NEW") + " END;" + "CREATE TEMP TRIGGER " +
      trigger_name(table, "delete") + " AFTER DELETE ON " + target + " WHEN " + silent + " BEGIN " +
      record_deleted(table) + " END;";
  return exec(db, sql);
}

}  // namespace hushlane::crsql
