/*
 * Registers three bridge commands on the message_reactions table: add, remove and list. Each
 * handler borrows a connection through with_connection and runs one bound statement. Add and
 * remove turn the outcome into JSON null or a failure, and list returns an array of objects.
 * Handlers capture db by reference, so it must outlive the registry.
 */
#include "db/reaction_commands.h"

#include <string>

#include "db/command_support.h"
#include "db/row_reader.h"

namespace hushlane::db {

void register_reaction_commands(bridge::CommandRegistry& registry, Database& db) {
  // Arguments arrive as messageId, emoji, peerId but are bound in column order (message, peer,
  // emoji). INSERT OR IGNORE makes adding an existing triple succeed without a second row.
  registry.add("db_add_reaction", {"messageId", "emoji", "peerId"},
               [&db](std::string message_id, std::string emoji, std::string peer_id) {
                 return with_connection(db, [&](Connection& conn) {
                   return null_or_failure(execute(
                       conn,
                       "INSERT OR IGNORE INTO message_reactions (message_id, peer_id, emoji) "
                       "VALUES (?1, ?2, ?3)",
                       "add reaction failed", [&](Statement& s) {
                         s.bind(1, message_id).bind(2, peer_id).bind(3, emoji);
                       }));
                 });
               });

  registry.add(
      "db_remove_reaction", {"messageId", "emoji", "peerId"},
      [&db](std::string message_id, std::string emoji, std::string peer_id) {
        return with_connection(db, [&](Connection& conn) {
          // Deleting a triple that is not stored still succeeds with null, since no row count is
          // checked.
          return null_or_failure(execute(conn,
                                         "DELETE FROM message_reactions "
                                         "WHERE message_id = ?1 AND peer_id = ?2 AND emoji = ?3",
                                         "remove reaction failed", [&](Statement& s) {
                                           s.bind(1, message_id).bind(2, peer_id).bind(3, emoji);
                                         }));
        });
      });

  // ReactionRow: messageId, peerId, emoji.
  registry.add("db_get_all_reactions", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      // With no ORDER BY, rows come in whatever order SQLite yields. The bind callback is empty
      // because the query has no parameters.
      return query_array(
          conn, "SELECT message_id, peer_id, emoji FROM message_reactions", [](Statement&) {},
          [](const Statement& stmt) -> Result<Json> {
            RowReader r(stmt);
            Json reaction = Json::object();
            reaction["messageId"] = r.text(0);
            reaction["peerId"] = r.text(1);
            reaction["emoji"] = r.text(2);
            // A non-text or non-UTF-8 column makes the mapper return the reader's failure instead
            // of a partial object.
            if (!r.ok()) return fail(r.error());
            return reaction;
          });
    });
  });
}

}  // namespace hushlane::db
