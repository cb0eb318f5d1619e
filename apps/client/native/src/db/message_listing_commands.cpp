#include "db/message_listing_commands.h"

#include <string>

#include "db/chat_message_row.h"
#include "db/command_support.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

const std::string kColumns(kChatMessageColumns);

// A message belongs to the group conversation of its recipient when that is a stored group,
// else to the pair conversation of its sender and recipient. `directions` counts each sender and
// recipient's rows and finds their newest id from idx_messages_conversation alone (sender,
// recipient, id); the pairs and groups add directions up and read their newest row by id. Each
// side of a pair is named from the newest row it sent with a name, an index seek per pair.
constexpr const char* kSummaries =
    "WITH directions AS (SELECT sender_peer_id AS s, recipient_peer_id AS r, max(id) AS last_id,"
    " count(*) AS n FROM messages GROUP BY s, r),"
    " pairs AS (SELECT min(s, r) AS a, max(s, r) AS b, max(last_id) AS last_id, sum(n) AS n"
    " FROM directions WHERE r NOT IN (SELECT id FROM groups) GROUP BY a, b),"
    " group_rows AS (SELECT r AS group_id, max(last_id) AS last_id, sum(n) AS n"
    " FROM directions WHERE r IN (SELECT id FROM groups) GROUP BY r) "
    "SELECT p.a, p.b, '', p.last_id, m.timestamp, m.sender_peer_id, m.sender_name, p.n,"
    " coalesce((SELECT sender_name FROM messages WHERE sender_peer_id = p.a"
    " AND recipient_peer_id = p.b AND sender_name <> '' ORDER BY id DESC LIMIT 1), ''),"
    " coalesce((SELECT sender_name FROM messages WHERE sender_peer_id = p.b"
    " AND recipient_peer_id = p.a AND sender_name <> '' ORDER BY id DESC LIMIT 1), '')"
    " FROM pairs AS p JOIN messages AS m ON m.id = p.last_id "
    "UNION ALL "
    "SELECT '', '', g.group_id, g.last_id, m.timestamp, m.sender_peer_id, m.sender_name, g.n,"
    " '', '' FROM group_rows AS g JOIN messages AS m ON m.id = g.last_id";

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
  summary["peer1Name"] = r.text(8);
  summary["peer2Name"] = r.text(9);
  if (!r.ok()) return fail(r.error());
  return summary;
}

Status check_limit(std::int64_t limit) {
  if (limit >= 1 && limit <= kMaxPageRows) return {};
  return fail("limit out of range: " + std::to_string(limit) + " (1 to " +
              std::to_string(kMaxPageRows) + ")");
}

// Rows matching `where` with an id below ?1 (every row when not `bounded`; ?1 is then empty),
// newest first, at most ?2. With equalities on the columns before id in idx_messages_conversation,
// SQLite reads just those rows from the index.
std::string newest_rows(const std::string& where, bool bounded) {
  return "SELECT " + kColumns + " FROM messages WHERE " + where +
         (bounded ? " AND id < ?1" : " AND ?1 = ''") + " ORDER BY id DESC LIMIT ?2";
}

// The rows of `newest` (at most `limit`, newest first, below `before_id`) answered in ascending
// id order. `newest` uses ?3 and up for its own values, bound by `bind`.
template <typename Bind>
Result<Json> page(Connection& conn, const std::string& newest, const std::string& before_id,
                  std::int64_t limit, Bind&& bind) {
  if (auto valid = check_limit(limit); !valid) return valid.failure();
  return query_array(
      conn, "SELECT * FROM (" + newest + ") ORDER BY id",
      [&](Statement& s) {
        s.bind(1, before_id).bind(2, limit);
        bind(s);
      },
      read_chat_message_row);
}

// A pair's newest rows: each direction read newest first from the index, then merged (a peer
// writing to itself has one direction only).
std::string pair_rows(bool bounded) {
  return "SELECT * FROM (" +
         newest_rows("sender_peer_id = ?3 AND recipient_peer_id = ?4", bounded) +
         ") UNION ALL SELECT * FROM (" +
         newest_rows("sender_peer_id = ?4 AND recipient_peer_id = ?3 AND ?3 <> ?4", bounded) +
         ") ORDER BY id DESC LIMIT ?2";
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
          return page(conn, pair_rows(!before_id.empty()), before_id, limit,
                      [&](Statement& s) { s.bind(3, peer1).bind(4, peer2); });
        });
      });

  registry.add("db_get_group_page", {"groupId", "beforeId", "limit"},
               [&db](std::string group_id, std::string before_id, std::int64_t limit) {
                 return with_connection(db, [&](Connection& conn) {
                   return page(conn, newest_rows("recipient_peer_id = ?3", !before_id.empty()),
                               before_id, limit, [&](Statement& s) { s.bind(3, group_id); });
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
