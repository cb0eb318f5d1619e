/*
 * Deletes messages while remembering their ids in deleted_messages, and lists, clears or prunes
 * that memory. Each delete command runs remember_and_delete: one transaction that first inserts
 * the ids, then deletes the rows, so both writes commit together or not at all. Clearing the
 * memory and reading the ids are single statements with no transaction. Pruning runs three
 * statements in order: delete by age, count what is left, then delete the oldest rows beyond the
 * cap.
 */
#include "db/deleted_message_commands.h"

#include <string>
#include <string_view>
#include <utility>

#include "db/command_support.h"
#include "db/row_reader.h"
#include "db/transaction.h"

namespace hushlane::db {

namespace {

// Removes ids remembered longer than the maximum age, then the oldest ids beyond
// `max_keep`. Rows without a recorded time (0) are never removed by age and go first by
// count. Answers the number of rows removed.
Result<Json> prune_deleted_ids(Connection& conn, std::int64_t max_keep) {
  // Example: at unix time 3000000 the cutoff is 3000000 - 2592000 = 408000, so rows with 0 <
  // deleted_at < 408000 are removed.
  const std::int64_t cutoff = unix_now() - kDeletedIdMaxAgeSeconds;
  auto by_age =
      execute(conn, "DELETE FROM deleted_messages WHERE deleted_at > 0 AND deleted_at < ?1",
              "prune old deleted IDs failed", [&](Statement& s) { s.bind(1, cutoff); });
  if (!by_age) return by_age.failure();

  // Counted after the age delete, so the cap applies only to the rows that survived it.
  std::int64_t count = 0;
  auto counted = for_each_row(
      conn, "SELECT COUNT(*) FROM deleted_messages", [](Statement&) {},
      [&](const Statement& stmt) -> Status {
        RowReader r(stmt);
        count = r.integer(0);
        if (!r.ok()) return fail(r.error());
        return {};
      },
      {"count deleted IDs failed", "count deleted IDs failed", "count deleted IDs failed"});
  if (!counted) return counted.failure();

  std::int64_t by_count = 0;
  // Examples: max_keep 100 and count 150 give excess 50, the 50 oldest rows; a negative max_keep
  // makes excess the whole count and empties the table; max_keep at or above count skips this
  // delete.
  if (max_keep < count) {
    const std::int64_t excess = max_keep < 0 ? count : count - max_keep;
    // Ascending deleted_at puts rows with time 0 first, so they go before any dated row.
    auto removed =
        execute(conn,
                "DELETE FROM deleted_messages WHERE id IN "
                "(SELECT id FROM deleted_messages ORDER BY deleted_at ASC LIMIT ?1)",
                "prune excess deleted IDs failed", [&](Statement& s) { s.bind(1, excess); });
    if (!removed) return removed.failure();
    by_count = *removed;
  }
  // Both deletes answer the number of rows they changed, so the result is the sum, e.g. 3 by age
  // plus 50 by count gives 53.
  return Json(*by_age + by_count);
}

// Remembers ids as deleted and deletes their rows in one transaction: a crash or a failed
// step leaves both undone, never a remembered id beside its row or a row gone unremembered.
// `steps` answers the command's result; `failure` prefixes a failed begin or commit.
template <typename Steps>
Result<Json> remember_and_delete(Connection& conn, std::string_view failure, Steps&& steps) {
  Transaction tx(conn);
  if (auto s = tx.begin(); !s) return fail(std::string(failure) + ": " + s.error());
  auto done = std::forward<Steps>(steps)();
  // A failed step returns before commit, so the transaction is never committed.
  if (!done) return done;
  if (auto s = tx.commit(); !s) return fail(std::string(failure) + ": " + s.error());
  return done;
}

}  // namespace

void register_deleted_message_commands(bridge::CommandRegistry& registry, Database& db) {
  // INSERT OR IGNORE keeps the deleted_at of an id already remembered rather than updating it.
  registry.add("db_delete_single_message", {"id"}, [&db](std::string id) {
    return with_connection(db, [&](Connection& conn) {
      return remember_and_delete(conn, "delete message failed", [&]() -> Result<Json> {
        // Remembered even when no such message is stored, so a late copy is refused too.
        auto remembered = execute(
            conn, "INSERT OR IGNORE INTO deleted_messages (id, deleted_at) VALUES (?1, ?2)",
            "blocklist insert failed", [&](Statement& s) { s.bind(1, id).bind(2, unix_now()); });
        if (!remembered) return remembered.failure();
        return null_or_failure(execute(conn, "DELETE FROM messages WHERE id = ?1",
                                       "delete message failed",
                                       [&](Statement& s) { s.bind(1, id); }));
      });
    });
  });

  registry.add(
      "db_delete_messages_for_peer", {"peerId1", "peerId2"},
      [&db](std::string peer1, std::string peer2) {
        return with_connection(db, [&](Connection& conn) {
          return remember_and_delete(conn, "delete peer messages failed", [&]() -> Result<Json> {
            // Every row of the conversation gets the same time, and the WHERE matches messages in
            // either direction between the two peers.
            auto remembered = execute(conn,
                                      "INSERT OR IGNORE INTO deleted_messages (id, deleted_at) "
                                      "SELECT id, ?3 FROM messages WHERE "
                                      "(sender_peer_id = ?1 AND recipient_peer_id = ?2) OR "
                                      "(sender_peer_id = ?2 AND recipient_peer_id = ?1)",
                                      "blocklist insert failed", [&](Statement& s) {
                                        s.bind(1, peer1).bind(2, peer2).bind(3, unix_now());
                                      });
            if (!remembered) return remembered.failure();
            // Uses the same condition as the insert above, so inside the transaction the rows
            // deleted are the rows just remembered.
            return null_or_failure(execute(conn,
                                           "DELETE FROM messages WHERE "
                                           "(sender_peer_id = ?1 AND recipient_peer_id = ?2) OR "
                                           "(sender_peer_id = ?2 AND recipient_peer_id = ?1)",
                                           "delete peer messages failed",
                                           [&](Statement& s) { s.bind(1, peer1).bind(2, peer2); }));
          });
        });
      });

  // Clears the archive but not the full-text index.
  registry.add("db_clear_messages", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      return remember_and_delete(conn, "clear messages failed", [&]() -> Result<Json> {
        auto remembered = execute(
            conn,
            "INSERT OR IGNORE INTO deleted_messages (id, deleted_at) SELECT id, ?1 FROM messages",
            "blocklist insert failed", [&](Statement& s) { s.bind(1, unix_now()); });
        if (!remembered) return remembered.failure();
        // No WHERE: every stored message is removed after its id was remembered above.
        return null_or_failure(execute(conn, "DELETE FROM messages", "clear messages failed"));
      });
    });
  });

  registry.add("db_clear_deleted_messages", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      // Forgets every remembered id in one statement outside any transaction; nothing stays
      // remembered afterwards.
      return null_or_failure(
          execute(conn, "DELETE FROM deleted_messages", "clear deleted_messages failed"));
    });
  });

  registry.add("db_get_deleted_message_ids", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      // No ORDER BY, so the ids come back in no defined order.
      return query_array(
          conn, "SELECT id FROM deleted_messages", [](Statement&) {}, read_text_row);
    });
  });

  registry.add("db_prune_deleted_ids", {"maxKeep"}, [&db](std::int64_t max_keep) {
    return with_connection(db, [&](Connection& conn) { return prune_deleted_ids(conn, max_keep); });
  });
}

}  // namespace hushlane::db
