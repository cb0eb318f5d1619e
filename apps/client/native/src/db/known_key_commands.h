#pragma once
// Pinned X25519 keys per peer (table known_keys), trust on first use: first_seen is kept
// from the first save, the key and last_seen change with every save, and the peer's last
// known display name is kept beside them.

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// db_save_known_key, db_get_known_key, db_get_all_known_keys,
// db_update_known_key_display_name, db_clear_known_keys.
void register_known_key_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
