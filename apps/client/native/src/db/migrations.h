#pragma once
// The schema's migration list (versions 1-26, no 2 or 6) and the procedure that brings
// a connection's user_version up to the latest, printing "[db] ..." progress lines.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"
#include "db/sqlite.h"

namespace hushlane::db {

inline constexpr std::uint32_t kLatestSchemaVersion = 26;

struct Migration {
  std::uint32_t version;
  const char* name;
  const char* sql;                         // one batch in its own transaction, or
  std::function<Status(Connection&)> run;  // a function that manages its own
};

const std::vector<Migration>& migrations();

// Applies every migration above the stored version, in order. Failure texts are the
// ones open() reports, e.g. "migration v5 failed: {e}".
Status run_migrations(Connection& conn, std::ostream& out);

}  // namespace hushlane::db
