#pragma once
// Whole-database commands: the schema version and a backup copy of the database file.

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// db_get_migration_version, db_backup.
void register_maintenance_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
