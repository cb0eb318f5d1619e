#pragma once
// Batch writes of the message archive: many rows, delivery states or search entries in one
// call and one transaction. A batch is all or nothing: when one item fails, the transaction
// is rolled back, nothing of the batch stays written and the call answers the failure. The
// one-at-a-time commands keep their own behaviour beside these.

#include <cstddef>
#include <vector>

#include "base/json.h"
#include "bridge/command_registry.h"
#include "db/chat_message_row.h"
#include "db/database.h"

namespace hushlane::db {

// Most items one batch command takes; a longer list fails the call before it writes.
inline constexpr std::size_t kMaxBatchItems = 1000;

// db_add_messages (messages: ChatMessagePayload[] -> boolean[], true where a row was
// inserted), db_mark_delivered_all (ids: string[], status -> null) and db_index_messages
// (messages: IndexMessagePayload[] -> null).
void register_message_batch_commands(bridge::CommandRegistry& registry, Database& db);

// What db_add_messages and then db_index_messages write, in one transaction: the rows and the
// search entries (at most kMaxBatchItems of each), all or nothing. Answers, per row, whether
// it was inserted.
Result<Json> add_messages_with_search_entries(Database& db,
                                              const std::vector<ChatMessagePayload>& messages,
                                              const std::vector<IndexMessagePayload>& entries);

}  // namespace hushlane::db
