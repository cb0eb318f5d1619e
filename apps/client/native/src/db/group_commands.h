#pragma once
// Groups, their members and their keys (tables groups, group_members, group_keys). A group
// keeps the name, time and creator it was first stored with; members are only added by
// creation and removed one by one. Group keys are stored as the client layer sends them.

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// db_create_group, db_get_groups, db_delete_group, db_remove_group_member,
// db_save_group_key, db_get_all_group_keys.
void register_group_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
