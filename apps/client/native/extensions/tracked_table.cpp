/*
 * Reads the schema to describe a user table for replication, and maintains the registry tables
 * plus each table's two bookkeeping tables. inspect_table refuses the extension's own tables,
 * non-tables, virtual tables, reserved column names, NOT NULL columns without a default, and any
 * key other than exactly one column. It returns the non-key columns sorted. load_registry and
 * save_registry read and replace the recorded column lists. create_clock_tables creates the rows
 * and clock tables of a table if they are absent.
 */
#include "tracked_table.h"

#include <algorithm>

namespace hushlane::crsql {

// binary_search relies on columns being sorted, as inspect_table leaves them.
bool TrackedTable::tracks(std::string_view column) const {
  return std::binary_search(columns.begin(), columns.end(), column);
}

namespace {

Result<bool> table_exists(sqlite3* db, std::string_view name) {
  auto stmt =
      Stmt::prepare(db, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!stmt) return stmt.failure();
  stmt->bind_text(1, name);
  // A row coming back means the table exists.
  return stmt->step();
}

bool is_own_table(std::string_view name) {
  // Own tables are those that start with crsql_ or contain __crsql_ anywhere.
  return name.starts_with("crsql_") || name.find("__crsql_") != std::string_view::npos;
}

}  // namespace

// Answers true only when it ran the creation. If crsql_meta exists, the other tables are taken to
// exist too.
Result<bool> ensure_meta_tables(sqlite3* db) {
  auto present = table_exists(db, "crsql_meta");
  if (!present) return present.failure();
  if (*present) return false;
  auto created =
      exec(db,
           "CREATE TABLE IF NOT EXISTS crsql_sites ("
           " ordinal INTEGER PRIMARY KEY, site_id BLOB NOT NULL UNIQUE);"
           "CREATE TABLE IF NOT EXISTS crsql_tables ("
           " name TEXT PRIMARY KEY, pk TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS crsql_columns ("
           " tbl TEXT NOT NULL, cid TEXT NOT NULL, PRIMARY KEY (tbl, cid)) WITHOUT ROWID;"
           "CREATE TABLE IF NOT EXISTS crsql_meta ("
           " key TEXT PRIMARY KEY, value) WITHOUT ROWID;");
  if (!created) return created.failure();
  return true;
}

Result<TrackedTable> inspect_table(sqlite3* db, std::string_view name) {
  const std::string quoted = quote_literal(name);
  if (is_own_table(name)) return fail("table " + quoted + " belongs to the change tracking");
  auto kind = Stmt::prepare(db, "SELECT type, sql FROM main.sqlite_schema WHERE name = ?1");
  if (!kind) return kind.failure();
  kind->bind_text(1, name);
  auto found = kind->step();
  if (!found) return found.failure();
  // A missing name, a view or an index all get the same error.
  if (!*found || kind->column_text(0) != "table") {
    return fail("no such table in main: " + quoted);
  }
  std::string sql = kind->column_text(1);
  // Uppercased so that the CREATE VIRTUAL check ignores case.
  std::transform(sql.begin(), sql.end(), sql.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  if (sql.starts_with("CREATE VIRTUAL"))
    return fail("virtual table " + quoted + " cannot be replicated");

  auto info = Stmt::prepare(
      db, "SELECT name, \"notnull\", dflt_value, pk FROM pragma_table_info(?1, 'main')");
  if (!info) return info.failure();
  info->bind_text(1, name);
  TrackedTable table;
  table.name = std::string(name);
  int pk_columns = 0;
  for (;;) {
    auto row = info->step();
    if (!row) return row.failure();
    if (!*row) break;
    std::string column = info->column_text(0);
    // A pk value above 0 marks a key column, which is kept out of columns. A composite key is
    // counted here and refused after the loop.
    if (info->column_int(3) > 0) {
      ++pk_columns;
      table.pk = column;
      continue;
    }
    if (column == kRowCid) return fail("column name " + quote_literal(column) + " is reserved");
    // dflt_value is NULL exactly when the column has no default.
    if (info->column_int(1) != 0 && info->column_type(2) == SQLITE_NULL) {
      return fail("column " + quote_literal(column) + " of " + quoted +
                  " is NOT NULL without a default; replicated rows must be creatable from "
                  "their key");
    }
    table.columns.push_back(std::move(column));
  }
  if (pk_columns != 1) {
    return fail("table " + quoted + " must have exactly one primary-key column to be replicated");
  }
  // Sorted, because tracks() and reconcile's set differences both need sorted lists.
  std::sort(table.columns.begin(), table.columns.end());
  return table;
}

Result<std::vector<TrackedTable>> load_registry(sqlite3* db) {
  std::vector<TrackedTable> tables;
  auto present = table_exists(db, "crsql_tables");
  if (!present) return present.failure();
  if (!*present) return tables;
  // The LEFT JOIN keeps a table with no recorded columns as a single row with a NULL cid. Ordering
  // by name keeps each table's rows together, so the loop starts a new entry whenever the name
  // changes. live records whether the table still exists in main.
  auto stmt = Stmt::prepare(db,
                            "SELECT t.name, t.pk, c.cid,"
                            " EXISTS (SELECT 1 FROM main.sqlite_schema s"
                            "         WHERE s.type = 'table' AND s.name = t.name)"
                            " FROM crsql_tables t LEFT JOIN crsql_columns c ON c.tbl = t.name"
                            " ORDER BY t.name, c.cid");
  if (!stmt) return stmt.failure();
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.failure();
    if (!*row) break;
    std::string name = stmt->column_text(0);
    if (tables.empty() || tables.back().name != name) {
      TrackedTable table;
      table.name = name;
      table.pk = stmt->column_text(1);
      table.live = stmt->column_int(3) != 0;
      tables.push_back(std::move(table));
    }
    if (stmt->column_type(2) != SQLITE_NULL) tables.back().columns.push_back(stmt->column_text(2));
  }
  return tables;
}

// Replaces the table's record: upsert name and key, delete every column row, then insert the
// current columns. A failure partway returns at once and leaves the earlier writes in place.
Status save_registry(sqlite3* db, const TrackedTable& table) {
  auto upsert = Stmt::prepare(db,
                              "INSERT INTO crsql_tables (name, pk) VALUES (?1, ?2)"
                              " ON CONFLICT (name) DO UPDATE SET pk = excluded.pk");
  if (!upsert) return upsert.failure();
  upsert->bind_text(1, table.name).bind_text(2, table.pk);
  if (auto s = upsert->run(); !s) return s;
  auto clear = Stmt::prepare(db, "DELETE FROM crsql_columns WHERE tbl = ?1");
  if (!clear) return clear.failure();
  clear->bind_text(1, table.name);
  if (auto s = clear->run(); !s) return s;
  auto add = Stmt::prepare(db, "INSERT INTO crsql_columns (tbl, cid) VALUES (?1, ?2)");
  if (!add) return add.failure();
  for (const auto& column : table.columns) {
    // The statement is reset before rebinding so it can run again for each column.
    add->reset();
    add->bind_text(1, table.name).bind_text(2, column);
    if (auto s = add->run(); !s) return s;
  }
  return {};
}

// The rows table maps each key to an integer surrogate through a UNIQUE pk column. The clock table
// is keyed by (key, cid) without rowid. Both are indexed on (db_version, seq). IF NOT EXISTS lets
// a table be tracked again.
Status create_clock_tables(sqlite3* db, const TrackedTable& table) {
  const std::string rows = quote_identifier(table.rows_table());
  const std::string clock = quote_identifier(table.clock_table());
  return exec(db, "CREATE TABLE IF NOT EXISTS " + rows +
                      " (key INTEGER PRIMARY KEY, pk BLOB NOT NULL UNIQUE, cl INTEGER NOT NULL,"
                      " db_version INTEGER NOT NULL, seq INTEGER NOT NULL,"
                      " site INTEGER NOT NULL DEFAULT 0, hash INTEGER);"
                      "CREATE INDEX IF NOT EXISTS " +
                      quote_identifier(table.rows_table() + "_version") + " ON " + rows +
                      " (db_version, seq);"
                      "CREATE TABLE IF NOT EXISTS " +
                      clock +
                      " (key INTEGER NOT NULL, cid TEXT NOT NULL, col_version INTEGER NOT NULL,"
                      " db_version INTEGER NOT NULL, seq INTEGER NOT NULL,"
                      " site INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (key, cid)) WITHOUT ROWID;"
                      "CREATE INDEX IF NOT EXISTS " +
                      quote_identifier(table.clock_table() + "_version") + " ON " + clock +
                      " (db_version, seq);");
}

}  // namespace hushlane::crsql
