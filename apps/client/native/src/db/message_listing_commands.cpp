#include "db/message_listing_commands.h"

#include <string>

#include "db/chat_message_row.h"
#include "db/command_support.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

const std::string kColumns(kChatMessageColumns);

// A message belongs to the group conversation of its recipient when that is a stored group,
// else to the pair conversation of its sender and recipient. Each SELECT has one max(id), so
// SQLite takes the bare columns from the newest row of each conversation.
constexpr const char* kSummaries =
    "SELECT min(sender_peer_id, recipient_peer_id) AS a, max(sender_peer_id, recipient_peer_id)"
    " AS b, '', max(id), timestamp, sender_peer_id, sender_name, count(*) FROM messages"
    " WHERE recipient_peer_id NOT IN (SELECT id FROM groups) GROUP BY a, b "
    "UNION ALL "
    "SELECT '', '', recipient_peer_id, max(id), timestamp, sender_peer_id, sender_name, count(*)"
    " FROM messages WHERE recipient_peer_id IN (SELECT id FROM groups) GROUP BY recipient_peer_id";

Result<Json> read_summary(const Statement& stmt) {
  RowReader r(stmt);
  Json summary = Json::object();
  summary["peerId1"] = r.text(0);
  summary["peerId2"] = r.text(1);
  summary["groupId"] = r.text(2);
  summary["lastMessageId"] = r.text(3);
  summary["lastTimestamp"] = r.integer(4);
  summary["lastSenderPeerId"] = r.text(5);
  summary["lastSenderName"] = r.text(6);
  summary["messageCount"] = r.integer(7);
  if (!r.ok()) return fail(r.error());
  return summary;
}

Status check_limit(std::int64_t limit) {
  if (limit >= 1 && limit <= kMaxPageRows) return {};
  return fail("limit out of range: " + std::to_string(limit) + " (1 to " +
              std::to_string(kMaxPageRows) + ")");
}

// The newest `limit` rows matching `where` below `before_id` (no bound when empty), answered
// in ascending id order. `where` uses ?3 and up for its own values, bound by `bind`.
template <typename Bind>
Result<Json> page(Connection& conn, const char* where, const std::string& before_id,
                  std::int64_t limit, Bind&& bind) {
  if (auto valid = check_limit(limit); !valid) return valid.failure();
  const std::string sql = "SELECT * FROM (SELECT " + kColumns + " FROM messages WHERE (" +
                          std::string(where) +
                          ") AND (?1 = '' OR id < ?1) ORDER BY id DESC LIMIT ?2) ORDER BY id";
  return query_array(
      conn, sql,
      [&](Statement& s) {
        s.bind(1, before_id).bind(2, limit);
        bind(s);
      },
      read_chat_message_row);
}

}  // namespace

void register_message_listing_commands(bridge::CommandRegistry& registry, Database& db) {
  registry.add("db_get_conversation_summaries", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      return query_array(
          conn, kSummaries, [](Statement&) {}, read_summary);
    });
  });

  registry.add(
      "db_get_conversation_page", {"peerId1", "peerId2", "beforeId", "limit"},
      [&db](std::string peer1, std::string peer2, std::string before_id, std::int64_t limit) {
        return with_connection(db, [&](Connection& conn) {
          return page(conn,
                      "(sender_peer_id = ?3 AND recipient_peer_id = ?4) OR "
                      "(sender_peer_id = ?4 AND recipient_peer_id = ?3)",
                      before_id, limit, [&](Statement& s) { s.bind(3, peer1).bind(4, peer2); });
        });
      });

  registry.add("db_get_group_page", {"groupId", "beforeId", "limit"},
               [&db](std::string group_id, std::string before_id, std::int64_t limit) {
                 return with_connection(db, [&](Connection& conn) {
                   return page(conn, "recipient_peer_id = ?3", before_id, limit,
                               [&](Statement& s) { s.bind(3, group_id); });
                 });
               });

  registry.add("db_get_pending_messages", {"senderPeerId"}, [&db](std::string sender) {
    return with_connection(db, [&](Connection& conn) {
      return query_array(
          conn,
          "SELECT " + kColumns +
              " FROM messages WHERE (sender_peer_id = ?1 AND delivered = 0) OR expires_at > 0"
              " ORDER BY id",
          [&](Statement& s) { s.bind(1, sender); }, read_chat_message_row);
    });
  });
}

}  // namespace hushlane::db
