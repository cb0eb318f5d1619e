/*
 * Registers db_add_sealed_messages, which seals each message body for one peer and then stores the
 * rows together with plaintext search entries. seal_bodies copies the bodies out, takes the
 * identity lock only for the sealing call and returns the sealed strings. The handler then swaps
 * each body for its sealed counterpart and hands both lists to the batch writer. Sealing finishes
 * before the writer is called, so a sealing failure returns before any row reaches the database.
 */
#include "app/sealed_message_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/chat_message_row.h"
#include "db/message_batch_commands.h"
#include "identity/crypto_commands.h"

namespace hushlane::app {

namespace {

// The messages' bodies sealed for the peer, in order; the identity lock is held only while
// sealing, so the rows are written after it is released.
Result<std::vector<std::string>> seal_bodies(identity::IdentityState& identity,
                                             const std::string& remote_hex,
                                             const std::string& remote_peer,
                                             const std::vector<db::ChatMessagePayload>& messages) {
  // The bodies are copied before the lock is taken, so the lock covers only the crypto call.
  std::vector<std::string> plaintexts;
  plaintexts.reserve(messages.size());
  for (const auto& m : messages) plaintexts.push_back(m.body);
  auto lock = identity.lock();
  if (!lock) return lock.failure();
  // The locked state is an optional identity slot; an empty slot means no identity is loaded.
  const std::optional<identity::Identity>& slot = **lock;
  if (!slot) return fail("No identity loaded");
  return crypto::seal_texts_for_peer(*slot, remote_hex, remote_peer, plaintexts);
}

}  // namespace

void register_sealed_message_commands(bridge::CommandRegistry& registry,
                                      identity::IdentityState& identity, db::Database& db) {
  registry.add("db_add_sealed_messages", {"remoteX25519PublicHex", "remotePeerId", "messages"},
               [&identity, &db](std::string remote_hex, std::string remote_peer,
                                std::vector<db::ChatMessagePayload> messages) -> Result<Json> {
                 // Checked before sealing so an oversized batch costs no crypto work;
                 // kMaxBatchItems + 1 messages fail at once.
                 if (messages.size() > db::kMaxBatchItems) {
                   return fail("too many messages: " + std::to_string(messages.size()) +
                               " (at most " + std::to_string(db::kMaxBatchItems) + " per call)");
                 }
                 auto sealed = seal_bodies(identity, remote_hex, remote_peer, messages);
                 if (!sealed) return sealed.failure();
                 std::vector<db::IndexMessagePayload> entries;
                 entries.reserve(messages.size());
                 // messages[i] is paired with (*sealed)[i], which relies on seal_bodies answering
                 // one string per message in the same order.
                 for (std::size_t i = 0; i < messages.size(); ++i) {
                   auto& m = messages[i];
                   // The plaintext body moves into the search entry before the sealed text
                   // overwrites it below, so these two lines must stay in this order.
                   entries.push_back({m.id, std::move(m.body), m.sender_name, m.timestamp});
                   m.body = (*sealed)[i];
                   m.encrypted = true;
                 }
                 auto written = db::add_messages_with_search_entries(db, messages, entries);
                 if (!written) return written.failure();
                 // The reply carries the same sealed strings that were written into the rows.
                 return Json(std::move(sealed).value());
               });
}

}  // namespace hushlane::app
