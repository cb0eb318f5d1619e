#pragma once
// Message reactions (table message_reactions). A reaction is the triple (message, peer,
// emoji) and exists at most once; one peer may put several emoji on one message.

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// db_add_reaction, db_remove_reaction, db_get_all_reactions.
void register_reaction_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
