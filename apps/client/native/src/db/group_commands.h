#pragma once
// Groups, their members and their keys (tables groups, group_members, group_keys), the keys
// a rotation replaced (group_earlier_keys) and the groups the user left (groups_left). A group
// keeps the name, time and creator it was first stored with; members are only added by
// creation and removed one by one. Keys, current and earlier, are stored as the client layer
// sends them (sealed at rest there).

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// db_create_group, db_get_groups, db_delete_group, db_remove_group_member,
// db_save_group_key, db_get_all_group_keys, db_keep_earlier_group_key,
// db_get_earlier_group_keys, db_mark_group_left, db_get_left_groups.
void register_group_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
