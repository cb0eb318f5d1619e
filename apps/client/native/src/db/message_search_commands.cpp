#include "db/message_search_commands.h"

#include <optional>
#include <string>

#include "db/chat_message_row.h"
#include "db/command_support.h"
#include "db/message_writes.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

// SearchResult: one hit, best first by FTS5 rank.
Result<Json> read_search_result(const Statement& stmt) {
  RowReader r(stmt);
  Json hit = Json::object();
  hit["messageId"] = r.text(0);
  hit["snippet"] = r.text(1);
  hit["senderName"] = r.text(2);
  hit["timestamp"] = r.integer(3);
  if (!r.ok()) return fail(r.error());
  return hit;
}

}  // namespace

void register_message_search_commands(bridge::CommandRegistry& registry, Database& db) {
  // Indexing an id again replaces its entry.
  registry.add("db_index_message", {"message"}, [&db](IndexMessagePayload m) {
    return with_connection(db, [&](Connection& conn) -> Result<Json> {
      auto removed = execute(conn, kDeleteSearchEntry, "fts delete failed",
                             [&](Statement& s) { s.bind(1, m.message_id); });
      if (!removed) return removed.failure();
      auto added = execute(conn, kInsertSearchEntry, "fts index failed",
                           [&](Statement& s) { bind_search_entry(s, m); });
      if (!added) return added.failure();
      return Json(nullptr);
    });
  });

  // `query` is an FTS5 query expression, bound as a value; a malformed one fails the
  // search, it cannot change the statement.
  registry.add(
      "db_search_messages", {"query", "limit"},
      [&db](std::string query, std::optional<std::int64_t> limit) {
        return with_connection(db, [&](Connection& conn) {
          return query_array(
              conn,
              "SELECT message_id, "
              "snippet(message_fts, 1, '<mark>', '</mark>', '...', 32), "
              "sender_name, timestamp FROM message_fts "
              "WHERE message_fts MATCH ?1 ORDER BY rank LIMIT ?2",
              [&](Statement& s) { s.bind(1, query).bind(2, limit.value_or(kDefaultSearchLimit)); },
              read_search_result,
              {"prepare search failed", "search query failed", "row read failed"});
        });
      });
}

}  // namespace hushlane::db
