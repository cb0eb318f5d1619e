#pragma once
// Reconciliation: brings a table's bookkeeping in line with the table itself. It runs when
// a table is first made replicated (the backfill of existing rows), when an ALTER bracket
// is committed and every time the extension is loaded, and records as local changes what
// happened without the triggers: rows inserted or deleted, rows whose tracked values no
// longer match their stored fingerprint (every tracked column gets one more version), and
// columns added (a first version for every live row) or dropped (their versions removed).

#include "base/result.h"
#include "connection_state.h"
#include "tracked_table.h"

namespace hushlane::crsql {

// `live` is the table as it is now; `recorded` the table as tracked so far (nullptr when
// the table is new to the registry). Writes nothing when there is nothing to record.
Status reconcile(ConnectionState& state, const TrackedTable& live, const TrackedTable* recorded);

}  // namespace hushlane::crsql
