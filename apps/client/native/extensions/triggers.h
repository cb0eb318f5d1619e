#pragma once
// Local writes to a tracked table are recorded by TEMP triggers that the extension creates
// on every connection it is loaded into (see docs/change-tracking.md for why). The triggers
// stay silent while a merge writes (crsql_internal_merging()).

#include "base/result.h"
#include "ext_sqlite.h"
#include "tracked_table.h"

namespace hushlane::crsql {

// Replaces the table's triggers with ones for its current columns.
Status create_triggers(sqlite3* db, const TrackedTable& table);
Status drop_triggers(sqlite3* db, const TrackedTable& table);

// `crsql_internal_fingerprint(prefix."c1", prefix."c2", ...)` over the tracked columns.
std::string fingerprint_call(const TrackedTable& table, const std::string& prefix);

}  // namespace hushlane::crsql
