/*
 * Stores one X25519 key per peer in known_keys and reads it back. The save command is an upsert
 * keyed on peer_id, kSelectKnownKeys is the shared column list, and read_known_key turns each row
 * into the object the read commands answer.
 */
#include "db/known_key_commands.h"

#include <string>

#include "db/command_support.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

// The five columns here are in the order read_known_key reads them; a change to one must follow in
// the other.
constexpr const char* kSelectKnownKeys =
    "SELECT peer_id, x25519_public, first_seen, last_seen, display_name FROM known_keys";

// KnownKeyRow: peerId, x25519Public, firstSeen, lastSeen, displayName.
Result<Json> read_known_key(const Statement& stmt) {
  RowReader r(stmt);
  Json key = Json::object();
  key["peerId"] = r.text(0);
  key["x25519Public"] = r.text(1);
  key["firstSeen"] = r.integer(2);
  key["lastSeen"] = r.integer(3);
  key["displayName"] = r.text(4);
  if (!r.ok()) return fail(r.error());
  return key;
}

}  // namespace

void register_known_key_commands(bridge::CommandRegistry& registry, Database& db) {
  registry.add("db_save_known_key", {"peerId", "x25519Public"},
               [&db](std::string peer_id, std::string x25519_public) {
                 return with_connection(db, [&](Connection& conn) {
                   return null_or_failure(execute(
                       conn,
                       "INSERT INTO known_keys (peer_id, x25519_public, first_seen, last_seen) "
                       "VALUES (?1, ?2, ?3, ?3) "
                       "ON CONFLICT(peer_id) DO UPDATE SET x25519_public = ?2, last_seen = ?3",
                       "upsert known_key failed", [&](Statement& s) {
                         s.bind(1, peer_id).bind(2, x25519_public).bind(3, unix_now());
                       }));
                 });
               });

  registry.add("db_get_known_key", {"peerId"}, [&db](std::string peer_id) {
    return with_connection(db, [&](Connection& conn) -> Result<Json> {
      // Read as an array and the first row taken; an unknown peer answers null rather than a
      // failure.
      auto rows = query_array(
          conn, std::string(kSelectKnownKeys) + " WHERE peer_id = ?1",
          [&](Statement& s) { s.bind(1, peer_id); }, read_known_key);
      if (!rows) return rows.failure();
      return rows->empty() ? Json(nullptr) : std::move(rows->front());
    });
  });

  registry.add("db_get_all_known_keys", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      // No ORDER BY, so peers come back in no defined order.
      return query_array(
          conn, kSelectKnownKeys, [](Statement&) {}, read_known_key);
    });
  });

  registry.add("db_update_known_key_display_name", {"peerId", "displayName"},
               [&db](std::string peer_id, std::string display_name) {
                 return with_connection(db, [&](Connection& conn) {
                   // Only updates a stored peer: an unknown peer_id changes no row and still
                   // answers success.
                   return null_or_failure(
                       execute(conn, "UPDATE known_keys SET display_name = ?2 WHERE peer_id = ?1",
                               "update known_key display_name failed",
                               [&](Statement& s) { s.bind(1, peer_id).bind(2, display_name); }));
                 });
               });

  registry.add("db_clear_known_keys", {}, [&db]() {
    return with_connection(db, [&](Connection& conn) {
      // Removes every pinned key, so the next save of any peer starts a new first_seen.
      return null_or_failure(execute(conn, "DELETE FROM known_keys", "clear known_keys failed"));
    });
  });
}

}  // namespace hushlane::db
