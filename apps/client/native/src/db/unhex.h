#pragma once
// SQLite 3.40 has no unhex(); the change feed binds site ids through it. Registers an
// equivalent on a connection that lacks it: valid hex (either case, even length) gives
// a blob, anything else NULL.

#include <sqlite3.h>

#include "base/result.h"

namespace hushlane::db {

Status register_unhex(sqlite3* db);

}  // namespace hushlane::db
