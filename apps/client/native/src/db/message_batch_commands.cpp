/*
 * Writes message rows, delivery states and search entries in batches, each batch inside one
 * transaction through in_one_transaction. Every command checks the list length first, then
 * prepares its statements once and reruns them per item with run_once.
 * add_messages_with_search_entries chains insert_rows and replace_search_entries in one
 * transaction and answers the inserted flags of the rows.
 */
#include "db/message_batch_commands.h"

#include <string>
#include <vector>

#include "db/chat_message_row.h"
#include "db/command_support.h"
#include "db/message_writes.h"
#include "db/transaction.h"

namespace hushlane::db {

namespace {

Status check_batch_size(std::size_t count, const char* what) {
  // Example: 1001 messages fail with "too many messages: 1001 (at most 1000 per call)"; 0 to 1000
  // pass.
  if (count <= kMaxBatchItems) return {};
  return fail("too many " + std::string(what) + ": " + std::to_string(count) + " (at most " +
              std::to_string(kMaxBatchItems) + " per call)");
}

// Runs `write()` inside one transaction and commits it; a failing write (or commit) rolls
// everything back and answers the failure.
template <typename Write>
Result<Json> in_one_transaction(Connection& conn, Write&& write) {
  Transaction transaction(conn);
  if (auto begun = transaction.begin(); !begun) {
    return fail("begin transaction failed: " + begun.error());
  }
  Result<Json> written = std::forward<Write>(write)();
  // A failed write returns before commit, so the transaction is never committed.
  if (!written) return written;
  if (auto committed = transaction.commit(); !committed) {
    return fail("commit failed: " + committed.error());
  }
  return written;
}

// Prepares `sql` once; "prepare failed: {e}" when it cannot be.
Result<Statement> prepared(Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail("prepare failed: " + stmt.error());
  return stmt;
}

// Runs a prepared statement once with `bind`, then resets it for the next item.
template <typename Bind>
Status run_once(Statement& stmt, Bind&& bind) {
  std::forward<Bind>(bind)(stmt);
  auto done = stmt.run();
  (void)stmt.reset();
  return done;
}

// Inserts the rows inside the caller's transaction: per row, whether it was inserted.
Result<Json> insert_rows(Connection& conn, const std::vector<ChatMessagePayload>& messages) {
  auto insert = prepared(conn, kInsertMessage);
  if (!insert) return insert.failure();
  Json inserted = Json::array();
  for (const auto& m : messages) {
    auto done = run_once(*insert, [&](Statement& s) { bind_message(s, m); });
    if (!done) return fail("insert failed: " + done.error());
    // changes() counts the rows changed by the latest statement, so 0 marks a row that
    // kInsertMessage did not write; the flags follow the order of the input.
    inserted.push_back(conn.changes() > 0);
  }
  return inserted;
}

// Writes (or replaces) the search entries inside the caller's transaction.
Status replace_search_entries(Connection& conn, const std::vector<IndexMessagePayload>& entries) {
  auto remove = prepared(conn, kDeleteSearchEntry);
  if (!remove) return remove.failure();
  auto add = prepared(conn, kInsertSearchEntry);
  if (!add) return add.failure();
  // Delete then insert per entry, so indexing a message again replaces its search entry instead of
  // adding a second one.
  for (const auto& m : entries) {
    auto removed = run_once(*remove, [&](Statement& s) { s.bind(1, m.message_id); });
    if (!removed) return fail("fts delete failed: " + removed.error());
    auto added = run_once(*add, [&](Statement& s) { bind_search_entry(s, m); });
    if (!added) return fail("fts index failed: " + added.error());
  }
  return {};
}

}  // namespace

Result<Json> add_messages_with_search_entries(Database& db,
                                              const std::vector<ChatMessagePayload>& messages,
                                              const std::vector<IndexMessagePayload>& entries) {
  // Checked separately before locking: up to 1000 messages and 1000 entries are both allowed, and
  // a longer list writes nothing.
  if (auto size = check_batch_size(messages.size(), "messages"); !size) return size.failure();
  if (auto size = check_batch_size(entries.size(), "entries"); !size) return size.failure();
  return with_connection(db, [&](Connection& conn) {
    return in_one_transaction(conn, [&]() -> Result<Json> {
      auto inserted = insert_rows(conn, messages);
      if (!inserted) return inserted;
      // Runs after the row inserts in the same transaction, so a failing entry also undoes the
      // rows inserted above.
      if (auto indexed = replace_search_entries(conn, entries); !indexed) {
        return indexed.failure();
      }
      return inserted;
    });
  });
}

void register_message_batch_commands(bridge::CommandRegistry& registry, Database& db) {
  registry.add("db_add_messages", {"messages"}, [&db](std::vector<ChatMessagePayload> messages) {
    // Wrapped in Result<Json> so both return statements of the lambda have the same type.
    if (auto size = check_batch_size(messages.size(), "messages"); !size) {
      return Result<Json>(size.failure());
    }
    return with_connection(db, [&](Connection& conn) {
      return in_one_transaction(conn, [&] { return insert_rows(conn, messages); });
    });
  });

  // Unlike db_mark_delivered_batch, a failure here undoes every id of the batch, not only the ones
  // after it.
  registry.add("db_mark_delivered_all", {"ids", "status"},
               [&db](std::vector<std::string> ids, std::int32_t status) {
                 if (auto size = check_batch_size(ids.size(), "ids"); !size) {
                   return Result<Json>(size.failure());
                 }
                 return with_connection(db, [&](Connection& conn) {
                   return in_one_transaction(conn, [&]() -> Result<Json> {
                     auto raise = prepared(conn, kRaiseDelivered);
                     if (!raise) return raise.failure();
                     for (const auto& id : ids) {
                       auto done =
                           run_once(*raise, [&](Statement& s) { s.bind(1, id).bind(2, status); });
                       if (!done) return fail("mark delivered failed: " + done.error());
                     }
                     return Json(nullptr);
                   });
                 });
               });

  registry.add("db_index_messages", {"messages"}, [&db](std::vector<IndexMessagePayload> entries) {
    // The failure text calls the entries "messages", the argument's name.
    if (auto size = check_batch_size(entries.size(), "messages"); !size) {
      return Result<Json>(size.failure());
    }
    return with_connection(db, [&](Connection& conn) {
      return in_one_transaction(conn, [&]() -> Result<Json> {
        if (auto indexed = replace_search_entries(conn, entries); !indexed) {
          return indexed.failure();
        }
        return Json(nullptr);
      });
    });
  });
}

}  // namespace hushlane::db
