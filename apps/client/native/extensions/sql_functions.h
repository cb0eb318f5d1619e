#pragma once
// The SQL functions of the extension:
//   crsql_site_id()                 this database's 16-byte site id (a blob)
//   crsql_as_crr(table)             makes `table` replicated (idempotent)
//   crsql_begin_alter(table)        stops recording `table` while its schema changes
//   crsql_commit_alter(table)       reconciles the altered table and records it again
//   crsql_finalize()                releases cached statements; call before closing
// and the internal ones the triggers call (crsql_internal_version, _seq, _merging,
// _fingerprint).

#include "connection_state.h"

namespace hushlane::crsql {

// Registers every function. crsql_site_id takes ownership of `state` and frees it when the
// connection closes. Answers an SQLite result code.
int register_sql_functions(ConnectionState* state);

// Makes `table` (already inspected) tracked on this connection: reconciles it against what
// was recorded and (re)creates its triggers, all inside one savepoint.
Status track_table(ConnectionState& state, const TrackedTable& live);

}  // namespace hushlane::crsql
