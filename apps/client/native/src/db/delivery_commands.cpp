/*
 * Registers the two commands that set a message's delivery state, both through the shared
 * kRaiseDelivered statement with the id bound as ?1 and the state as ?2. The single form runs it
 * once; the batch form prepares it once and reruns it for each id without a transaction.
 */
#include "db/delivery_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "db/command_support.h"
#include "db/message_writes.h"

namespace hushlane::db {

void register_delivery_commands(bridge::CommandRegistry& registry, Database& db) {
  registry.add("db_mark_delivered", {"id", "status"}, [&db](std::string id, std::int32_t status) {
    return with_connection(db, [&](Connection& conn) {
      return null_or_failure(execute(conn, kRaiseDelivered, "mark delivered failed",
                                     [&](Statement& s) { s.bind(1, id).bind(2, status); }));
    });
  });

  // One statement for the whole batch; ids before a failing one stay updated.
  registry.add("db_mark_delivered_batch", {"ids", "status"},
               [&db](std::vector<std::string> ids, std::int32_t status) {
                 return with_connection(db, [&](Connection& conn) -> Result<Json> {
                   // Prepared once under the lock and reused for every id; an empty list prepares
                   // it, runs nothing and answers null.
                   auto stmt = conn.prepare(kRaiseDelivered);
                   if (!stmt) return fail("prepare failed: " + stmt.error());
                   for (const auto& id : ids) {
                     stmt->bind(1, id).bind(2, status);
                     auto done = stmt->run();
                     (void)stmt->reset();
                     if (!done) return fail("mark delivered batch failed: " + done.error());
                   }
                   return Json(nullptr);
                 });
               });
}

}  // namespace hushlane::db
