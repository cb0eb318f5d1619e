#include "db/message_commands.h"

#include <string>
#include <vector>

#include "db/chat_message_row.h"
#include "db/command_support.h"
#include "db/deleted_message_commands.h"
#include "db/delivery_commands.h"
#include "db/message_batch_commands.h"
#include "db/message_listing_commands.h"
#include "db/message_search_commands.h"
#include "db/message_writes.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

// SQLite's default limit of host parameters in one statement is 32766.
constexpr std::size_t kMaxIdsPerLookup = 1000;

const std::string kSelectMessages = "SELECT " + std::string(kChatMessageColumns) + " FROM messages";
// The conversation of ?1 and ?2, in either direction.
constexpr const char* kConversation =
    "((sender_peer_id = ?1 AND recipient_peer_id = ?2) OR "
    "(sender_peer_id = ?2 AND recipient_peer_id = ?1))";

auto bind_conversation(const std::string& a, const std::string& b) {
  return [&a, &b](Statement& s) { s.bind(1, a).bind(2, b); };
}

// The conversation without the rows in `known_ids`. Only the count of known ids shapes
// the SQL (one numbered placeholder each); the ids themselves are bound.
Result<Json> missing_messages(Connection& conn, const std::string& peer1, const std::string& peer2,
                              const std::vector<std::string>& known) {
  std::string sql = kSelectMessages + " WHERE " + kConversation;
  if (!known.empty()) {
    sql += " AND id NOT IN (";
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += "?" + std::to_string(i + 3);
    }
    sql += ")";
  }
  sql += " ORDER BY id";
  return query_array(
      conn, sql,
      [&](Statement& s) {
        s.bind(1, peer1).bind(2, peer2);
        for (std::size_t i = 0; i < known.size(); ++i) s.bind(static_cast<int>(i + 3), known[i]);
      },
      read_chat_message_row);
}

// The stored rows of the given ids, in id order; ids not stored are left out. Only the count
// of ids shapes the SQL (one numbered placeholder each); the ids themselves are bound.
Result<Json> messages_by_ids(Connection& conn, const std::vector<std::string>& ids) {
  if (ids.empty()) return Json::array();
  std::string sql = kSelectMessages + " WHERE id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "?" + std::to_string(i + 1);
  }
  sql += ") ORDER BY id";
  return query_array(
      conn, sql,
      [&](Statement& s) {
        for (std::size_t i = 0; i < ids.size(); ++i) s.bind(static_cast<int>(i + 1), ids[i]);
      },
      read_chat_message_row);
}

}  // namespace

void register_message_row_commands(bridge::CommandRegistry& registry, Database& db) {
  registry.add("db_add_message", {"message"}, [&db](ChatMessagePayload m) {
    return with_connection(db, [&](Connection& conn) -> Result<Json> {
      auto changed =
          execute(conn, kInsertMessage, "insert failed", [&](Statement& s) { bind_message(s, m); });
      if (!changed) return changed.failure();
      return Json(*changed > 0);
    });
  });

  registry.add("db_get_all_messages", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      return query_array(
          conn, kSelectMessages + " ORDER BY id", [](Statement&) {}, read_chat_message_row);
    });
  });

  registry.add("db_get_messages_since", {"lastId"}, [&db](std::string last_id) {
    return with_connection(db, [&](Connection& conn) {
      // An empty lastId asks for everything, including a row whose id is empty.
      if (last_id.empty()) {
        return query_array(
            conn, kSelectMessages + " ORDER BY id", [](Statement&) {}, read_chat_message_row);
      }
      return query_array(
          conn, kSelectMessages + " WHERE id > ?1 ORDER BY id",
          [&](Statement& s) { s.bind(1, last_id); }, read_chat_message_row);
    });
  });

  registry.add(
      "db_get_messages", {"peerId1", "peerId2"}, [&db](std::string peer1, std::string peer2) {
        return with_connection(db, [&](Connection& conn) {
          return query_array(conn, kSelectMessages + " WHERE " + kConversation + " ORDER BY id",
                             bind_conversation(peer1, peer2), read_chat_message_row);
        });
      });

  registry.add(
      "db_get_message_ids", {"peerId1", "peerId2"}, [&db](std::string peer1, std::string peer2) {
        return with_connection(db, [&](Connection& conn) {
          return query_array(
              conn, std::string("SELECT id FROM messages WHERE ") + kConversation + " ORDER BY id",
              bind_conversation(peer1, peer2), read_text_row);
        });
      });

  registry.add(
      "db_get_messages_by_ids", {"ids"}, [&db](std::vector<std::string> ids) -> Result<Json> {
        if (ids.size() > kMaxIdsPerLookup) {
          return fail("too many ids: at most " + std::to_string(kMaxIdsPerLookup));
        }
        return with_connection(db, [&](Connection& conn) { return messages_by_ids(conn, ids); });
      });

  registry.add("db_get_missing_messages", {"peerId1", "peerId2", "knownIds"},
               [&db](std::string peer1, std::string peer2, std::vector<std::string> known) {
                 return with_connection(db, [&](Connection& conn) {
                   return missing_messages(conn, peer1, peer2, known);
                 });
               });

  registry.add(
      "db_edit_message", {"id", "newBody", "encrypted", "editedAt"},
      [&db](std::string id, std::string new_body, bool encrypted, std::int64_t edited_at) {
        return with_connection(db, [&](Connection& conn) -> Result<Json> {
          auto changed = execute(
              conn,
              "UPDATE messages SET body = ?2, encrypted = ?3, "
              "edited = 1, edited_at = ?4 WHERE id = ?1",
              "edit message failed", [&](Statement& s) {
                s.bind(1, id).bind(2, new_body).bind(3, encrypted ? 1 : 0).bind(4, edited_at);
              });
          if (!changed) return changed.failure();
          return Json(nullptr);
        });
      });

  // Everyone this device has messages with: senders, plus recipients that are not groups.
  // A group id is a bare ULID (26 characters of Crockford's base 32, either case); rows
  // stored before carry "group-" ids. A peer ID is 64 hex characters, so neither test can
  // hide one.
  registry.add("db_get_peer_ids_with_messages", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      return query_array(
          conn,
          "SELECT sender_peer_id FROM messages WHERE sender_peer_id != '' "
          "UNION "
          "SELECT recipient_peer_id FROM messages WHERE recipient_peer_id != '' "
          "AND recipient_peer_id NOT LIKE 'group-%' "
          "AND NOT (length(recipient_peer_id) = 26 "
          "AND upper(recipient_peer_id) NOT GLOB '*[^0123456789ABCDEFGHJKMNPQRSTVWXYZ]*')",
          [](Statement&) {}, read_text_row);
    });
  });
}

void register_message_commands(bridge::CommandRegistry& registry, Database& db) {
  register_message_row_commands(registry, db);
  register_deleted_message_commands(registry, db);
  register_delivery_commands(registry, db);
  register_message_batch_commands(registry, db);
  register_message_listing_commands(registry, db);
  register_message_search_commands(registry, db);
}

}  // namespace hushlane::db
