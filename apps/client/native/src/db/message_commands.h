#pragma once
// The message archive commands: adding, listing, editing, deleting, delivery states and
// full-text search of chat messages (tables messages, deleted_messages, message_fts).
// Every command holds the database lock for its whole run.

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// Registers every message command: the ones below plus those of deleted_message_commands.h,
// delivery_commands.h, message_batch_commands.h, message_listing_commands.h and
// message_search_commands.h. `db` must outlive `registry`.
void register_message_commands(bridge::CommandRegistry& registry, Database& db);

// db_add_message, db_get_all_messages, db_get_messages_since, db_get_messages,
// db_get_message_ids, db_get_missing_messages, db_edit_message,
// db_get_peer_ids_with_messages.
void register_message_row_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
