#pragma once
// Full-text search over message plaintext (FTS5 table message_fts). The client layer
// indexes the plaintext it has; deleting or editing a message leaves its entry in place.

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

inline constexpr std::int64_t kDefaultSearchLimit = 50;

// db_index_message, db_search_messages.
void register_message_search_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
