#pragma once
// crsql_changes: the eponymous virtual table through which changes are read and merged.
//   SELECT: one row per change of every tracked table —
//     table, pk (the stored key), cid (column name, or '-1' for the row's causal length),
//     val (travel form, see value_text.h), col_version, db_version (local version at which
//     this database recorded the change), site_id (16-byte origin), cl, seq
//   Constraints on db_version (>, >=, <, <=, =) and ORDER BY db_version[, seq] in either
//   direction are served from the version indexes.
//   INSERT: merges the change (merge.h); pk is the quote() text of the key. UPDATE and
//   DELETE are refused.

#include "connection_state.h"

namespace hushlane::crsql {

// Registers the module on the connection of `state`.
int register_changes_vtab(ConnectionState& state);

}  // namespace hushlane::crsql
