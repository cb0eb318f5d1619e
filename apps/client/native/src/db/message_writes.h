#pragma once
// The statements that write one message: its row, its delivery state and its search entry.
// Shared by the one-at-a-time commands and the batch commands, so both write the same way.

#include "db/chat_message_row.h"
#include "db/sqlite.h"

namespace hushlane::db {

// Takes a new row; an id already stored is left as it is (no change).
inline constexpr const char* kInsertMessage =
    "INSERT OR IGNORE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, "
    "body, timestamp, encrypted, message_type, reply_to, expires_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
void bind_message(Statement& s, const ChatMessagePayload& m);

// ?1 id, ?2 status: the stored state only rises.
inline constexpr const char* kRaiseDelivered =
    "UPDATE messages SET delivered = MAX(delivered, ?2) WHERE id = ?1";

// A search entry is replaced: the old one (?1 message id) goes, the new one comes.
// Found through the content table's index on `message_id` (migration 25), not by a scan.
inline constexpr const char* kDeleteSearchEntry =
    "DELETE FROM message_fts WHERE rowid IN "
    "(SELECT id FROM message_fts_content WHERE c0 = ?1)";
inline constexpr const char* kInsertSearchEntry =
    "INSERT INTO message_fts (message_id, plaintext_body, sender_name, timestamp) "
    "VALUES (?1, ?2, ?3, ?4)";
void bind_search_entry(Statement& s, const IndexMessagePayload& m);

}  // namespace hushlane::db
