#pragma once
// A replicated table as the extension sees it: its primary-key column, the other columns
// whose changes are tracked, and the two bookkeeping tables kept beside it:
//   {table}__crsql_rows   one record per primary key: causal length and its version
//   {table}__crsql_clock  one record per (key, column): column version and its version
// The registry (crsql_tables, crsql_columns) remembers which tables and columns are tracked.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ext_sqlite.h"

namespace hushlane::crsql {

// The cid of a change that carries a row's causal length rather than a column value.
inline constexpr std::string_view kRowCid = "-1";

struct TrackedTable {
  std::string name;
  std::string pk;                    // the single primary-key column
  std::vector<std::string> columns;  // every other column, sorted by name
  bool live = true;                  // false when the table itself has been dropped

  std::string rows_table() const { return name + "__crsql_rows"; }
  std::string clock_table() const { return name + "__crsql_clock"; }
  bool tracks(std::string_view column) const;
};

// Creates the extension's own tables (crsql_sites, crsql_tables, crsql_columns, crsql_meta)
// when they are missing. Answers whether anything had to be created.
Result<bool> ensure_meta_tables(sqlite3* db);

// Reads `name` from the live schema of `main` and checks that it can be replicated: an
// ordinary table with exactly one primary-key column, whose NOT NULL columns all have a
// default (a row can be created from its key alone), and that is not one of ours.
Result<TrackedTable> inspect_table(sqlite3* db, std::string_view name);

// Every table in the registry, with the columns recorded for it.
Result<std::vector<TrackedTable>> load_registry(sqlite3* db);
// Records `table` and exactly its columns in the registry.
Status save_registry(sqlite3* db, const TrackedTable& table);

// Creates the rows and clock tables of `table` and their version indexes if missing.
Status create_clock_tables(sqlite3* db, const TrackedTable& table);

}  // namespace hushlane::crsql
