/*
 * Binds a message's fields to the numbered placeholders of kInsertMessage and an index payload's
 * to those of kInsertSearchEntry, in the order of each statement's column list.
 */
#include "db/message_writes.h"

namespace hushlane::db {

void bind_message(Statement& s, const ChatMessagePayload& m) {
  s.bind(1, m.id)
      .bind(2, m.sender_peer_id)
      .bind(3, m.sender_name)
      .bind(4, m.recipient_peer_id)
      .bind(5, m.body)
      .bind(6, m.timestamp)
      .bind(7, m.encrypted ? 1 : 0)
      .bind(8, m.message_type)
      .bind(9, m.reply_to)
      .bind(10, m.expires_at);
}

void bind_search_entry(Statement& s, const IndexMessagePayload& m) {
  s.bind(1, m.message_id).bind(2, m.plaintext_body).bind(3, m.sender_name).bind(4, m.timestamp);
}

}  // namespace hushlane::db
