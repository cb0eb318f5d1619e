#include "db/maintenance_commands.h"

#include <string>

#include "db/backup.h"
#include "db/command_support.h"

namespace hushlane::db {

void register_maintenance_commands(bridge::CommandRegistry& registry, Database& db) {
  registry.add("db_get_migration_version", {}, [&db]() -> Result<Json> {
    auto lock = db.lock();
    if (!lock) return fail("db lock failed: " + lock.error());
    auto version = get_version(*lock.value());
    if (!version) return fail("failed to read user_version: " + version.error());
    return Json(*version);
  });

  // The lock is held for the whole copy, so no command changes the database meanwhile.
  registry.add("db_backup", {"path"}, [&db](std::string path) {
    return with_connection(db, [&](Connection& conn) -> Result<Json> {
      if (auto done = backup_database(conn, path); !done) return done.failure();
      return Json(nullptr);
    });
  });
}

}  // namespace hushlane::db
