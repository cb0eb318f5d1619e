#pragma once
// The change feed: reading this database's changes for a peer, merging a peer's changes,
// this database's site id, and the per-peer watermarks (cr_sync_state). Every command
// holds the database lock for its whole run. Without the change-tracking extension the
// three feed commands fail when their statement is prepared; the watermark commands work.

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// db_get_site_id, db_get_changes_since, db_apply_changes, db_save_cr_sync_state,
// db_get_cr_sync_states. `db` must outlive `registry`.
void register_change_feed_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
