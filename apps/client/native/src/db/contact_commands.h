#pragma once
// Contacts (table contacts). Rows written here are sealed: the display name, status and
// direction live only in the sealed contact record, the plain columns are empty. Rows from
// before sealing existed are read as they are and sealed on their first status change.
// Commands that need the contact-data key take the database lock first and the identity
// lock second, and hold both to the end.

#include "bridge/command_registry.h"
#include "db/database.h"
#include "identity/identity_state.h"

namespace hushlane::db {

inline constexpr const char* kIdentityNotUnlocked = "Identity not unlocked";

// db_add_contact, db_get_contacts, db_update_contact_status, db_remove_contact. `db` and
// `identity` must outlive `registry`.
void register_contact_commands(bridge::CommandRegistry& registry, Database& db,
                               identity::IdentityState& identity);

}  // namespace hushlane::db
