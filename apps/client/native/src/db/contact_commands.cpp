/*
 * Registers the contact commands and does their work on a connection with the unlocked seed. Each
 * command that touches contact data runs inside with_connection and then with_unlocked_seed, so
 * both locks stay held while sealing, opening and SQL run. Writes put the name, status and
 * direction only into the sealed blob. Reads open a sealed row with the same seed and answer a
 * plain row from its columns. A status change reads the current record before writing it back
 * sealed.
 */
#include "db/contact_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "db/command_support.h"
#include "db/contact_record.h"
#include "db/row_reader.h"

namespace hushlane::db {

namespace {

using Seed = Secret<32>;

// Runs `body(seed)` with the identity lock held; the caller already holds the database
// lock, so the order is always database first, identity second.
template <typename Body>
Result<Json> with_unlocked_seed(identity::IdentityState& state, Body&& body) {
  auto lock = state.lock();
  if (!lock) return fail("identity lock failed: " + lock.error());
  const auto& loaded = *lock.value();
  // A locked identity with no loaded seed fails here before the body runs, so no contact data is
  // read or written.
  if (!loaded.has_value()) return fail(kIdentityNotUnlocked);
  return body(loaded->seed());
}

// Views the bytes of a blob that was read as std::string without copying them; the span is valid
// only while `blob` lives.
std::span<const std::uint8_t> as_bytes(const std::string& blob) {
  return {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()};
}

Result<Json> add_contact(Connection& conn, const Seed& seed, const ContactRecord& record) {
  // Sealing comes before the SQL, so a sealing failure leaves the table untouched.
  auto sealed = seal_contact_record(seed, record);
  if (!sealed) return sealed.failure();
  // The plain display_name, status and direction columns are written empty, and is_encrypted = 1
  // tells readers to open encrypted_data instead.
  return null_or_failure(execute(
      conn,
      "INSERT OR REPLACE INTO contacts (peer_id, display_name, added_at, status, direction, "
      "encrypted_data, is_encrypted) VALUES (?1, '', ?2, '', '', ?3, 1)",
      "add contact failed", [&](Statement& s) {
        s.bind(1, record.peer_id).bind(2, unix_now()).bind_blob(3, sealed->data(), sealed->size());
      }));
}

// ContactRow: peerId, displayName, addedAt, status, direction.
Result<Json> read_contact(const Statement& stmt, const Seed& seed) {
  RowReader r(stmt);
  std::string peer_id = r.text(0);
  ContactRecord shown;
  shown.display_name = r.text(1);
  const std::int64_t added_at = r.integer(2);
  shown.status = r.text(3);
  shown.direction = r.text(4);
  // The blob is read even for a plain row, but it is opened only when is_encrypted is set.
  const std::string sealed = r.blob(5);
  const bool is_sealed = r.flag(6);
  if (!r.ok()) return fail(r.error());
  if (is_sealed) {
    auto record = open_contact_record(seed, as_bytes(sealed));
    if (!record) return record.failure();
    // For a sealed row, the display name, status and direction come wholly from the record and
    // replace the empty plain columns.
    shown = std::move(record).value();  // its peer_id is not used
  }
  Json contact = Json::object();
  contact["peerId"] = std::move(peer_id);
  contact["displayName"] = std::move(shown.display_name);
  contact["addedAt"] = added_at;
  contact["status"] = std::move(shown.status);
  contact["direction"] = std::move(shown.direction);
  return contact;
}

Result<Json> get_contacts(Connection& conn, const Seed& seed) {
  // Rows come out in added_at order. A single row that fails to read or open fails the whole
  // listing with "row read failed: {e}".
  return query_array(
      conn,
      "SELECT peer_id, display_name, added_at, status, direction, encrypted_data, "
      "is_encrypted FROM contacts ORDER BY added_at",
      [](Statement&) {}, [&](const Statement& stmt) { return read_contact(stmt, seed); });
}

// The stored display name and direction of a contact, opened when sealed.
Result<ContactRecord> current_contact(Connection& conn, const Seed& seed,
                                      const std::string& peer_id) {
  std::optional<ContactRecord> found;
  auto status = for_each_row(
      conn,
      "SELECT display_name, direction, encrypted_data, is_encrypted FROM contacts "
      "WHERE peer_id = ?1",
      [&](Statement& s) { s.bind(1, peer_id); },
      [&](const Statement& stmt) -> Status {
        // Only the first matching row is used; any later rows are stepped past.
        if (found) return {};
        RowReader r(stmt);
        ContactRecord record;
        record.display_name = r.text(0);
        record.direction = r.text(1);
        std::string sealed = r.blob(2);
        const bool is_sealed = r.flag(3);
        if (!r.ok()) return fail(r.error());
        if (is_sealed) {
          auto opened = open_contact_record(seed, as_bytes(sealed));
          if (!opened) return opened.failure();
          record = std::move(opened).value();
        }
        found = std::move(record);
        return {};
      },
      {"get contact failed", "get contact failed", "get contact failed"});
  if (!status) return status.failure();
  if (!found) return fail("get contact failed: no contact with this peer ID");
  return std::move(*found);
}

// Seals the contact again with the new status; a plain row becomes sealed here.
Result<Json> update_contact_status(Connection& conn, const Seed& seed, const std::string& peer_id,
                                   const std::string& status) {
  auto current = current_contact(conn, seed, peer_id);
  // An unknown peer ID stops here, so an update never creates a row.
  if (!current) return current.failure();
  // Members are in ContactRecord order (direction, display_name, peer_id, status); the stored
  // direction and name are kept and only the status changes.
  const ContactRecord record{current->direction, current->display_name, peer_id, status};
  auto sealed = seal_contact_record(seed, record);
  if (!sealed) return sealed.failure();
  // The plain status and display_name are cleared so they are no longer held in clear; the plain
  // direction column is not touched.
  return null_or_failure(execute(conn,
                                 "UPDATE contacts SET encrypted_data = ?2, is_encrypted = 1, "
                                 "status = '', display_name = '' WHERE peer_id = ?1",
                                 "update contact status failed", [&](Statement& s) {
                                   s.bind(1, peer_id).bind_blob(2, sealed->data(), sealed->size());
                                 }));
}

}  // namespace

void register_contact_commands(bridge::CommandRegistry& registry, Database& db,
                               identity::IdentityState& identity) {
  registry.add(
      "db_add_contact", {"peerId", "displayName", "status", "direction"},
      [&db, &identity](std::string peer_id, std::string display_name,
                       std::optional<std::string> status, std::optional<std::string> direction) {
        // An absent direction becomes "outgoing" and an absent status "accepted"; the braces
        // follow ContactRecord's member order.
        const ContactRecord record{direction.value_or("outgoing"), display_name, peer_id,
                                   status.value_or("accepted")};
        return with_connection(db, [&](Connection& conn) {
          return with_unlocked_seed(
              identity, [&](const Seed& seed) { return add_contact(conn, seed, record); });
        });
      });

  // Even a listing needs the seed, because a sealed row cannot be answered without opening it.
  registry.add("db_get_contacts", {}, [&db, &identity]() {
    return with_connection(db, [&](Connection& conn) {
      return with_unlocked_seed(identity,
                                [&](const Seed& seed) { return get_contacts(conn, seed); });
    });
  });

  registry.add("db_update_contact_status", {"peerId", "status"},
               [&db, &identity](std::string peer_id, std::string status) {
                 return with_connection(db, [&](Connection& conn) {
                   return with_unlocked_seed(identity, [&](const Seed& seed) {
                     return update_contact_status(conn, seed, peer_id, status);
                   });
                 });
               });

  // Needs no identity: a contact can be removed while locked.
  registry.add("db_remove_contact", {"peerId"}, [&db](std::string peer_id) {
    // Removing an unknown peer ID is not an error: null is answered whatever number of rows
    // changed.
    return with_connection(db, [&](Connection& conn) {
      return null_or_failure(execute(conn, "DELETE FROM contacts WHERE peer_id = ?1",
                                     "remove contact failed",
                                     [&](Statement& s) { s.bind(1, peer_id); }));
    });
  });
}

}  // namespace hushlane::db
