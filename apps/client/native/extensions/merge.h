#pragma once
// Merging one change (a row inserted into crsql_changes) into the local tables.
//
// Rules, applied per change and therefore in any order and any number of times:
//  1. A change from an older life of the row (smaller causal length cl) is ignored.
//  2. A change from a newer life (greater cl) is adopted first: an even cl deletes the row,
//     an odd cl (re)creates it from its key and drops the column versions of the old life.
//  3. Within one life a column value wins with the greater col_version; on equal versions
//     the greater travel-form value wins (compare_travel); equal values change nothing.
// What wins is written to the table with its column affinity and recorded with the next
// local db_version and the change's origin site, so it is passed on but not sent back.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "connection_state.h"
#include "pk_literal.h"

namespace hushlane::crsql {

struct IncomingChange {
  std::string table;
  PkValue pk;
  std::string cid;
  sqlite3_value* val = nullptr;
  std::int64_t col_version = 0;
  std::int64_t db_version = 0;  // the origin's version: informative only
  SiteId site{};
  std::int64_t cl = 0;
  std::int64_t seq = 0;
};

// Reads the nine column values of an INSERT into crsql_changes, checking their types.
Result<IncomingChange> read_incoming(sqlite3_value** columns);

Status merge_change(ConnectionState& state, const IncomingChange& change);

}  // namespace hushlane::crsql
