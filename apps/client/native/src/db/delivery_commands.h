#pragma once
// Delivery states of stored messages (0 queued, 1 sent, 2 delivered, 3 read). The stored
// state only rises: every update keeps the larger of the stored and the new value.

#include "bridge/command_registry.h"
#include "db/database.h"

namespace hushlane::db {

// db_mark_delivered, db_mark_delivered_batch.
void register_delivery_commands(bridge::CommandRegistry& registry, Database& db);

}  // namespace hushlane::db
