#pragma once
// Deleting messages and the memory of deleted message ids (table deleted_messages): every
// delete remembers the ids first, so a deleted message is never taken in again; the memory
// is pruned by age (30 days) and by a count cap, oldest first.

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// Remembered ids older than this many seconds are pruned.
inline constexpr std::int64_t kDeletedIdMaxAgeSeconds = 2592000;

// db_delete_single_message, db_delete_messages_for_peer, db_clear_messages,
// db_clear_deleted_messages, db_get_deleted_message_ids, db_prune_deleted_ids.
void register_deleted_message_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
