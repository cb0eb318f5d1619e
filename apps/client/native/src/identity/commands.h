#pragma once
// The identity commands: has_identity, has_stored_username, needs_migration, is_unlocked,
// setup_identity, unlock_identity, migrate_identity, rotate_identity, get_identity_info,
// update_display_name and reset_identity. They keep the identity files and fill, replace
// or empty `state`; a failed command leaves the installed identity in place.

#include <string_view>

#include "bridge/command_registry.h"
#include "identity/identity_state.h"

namespace hushlane::identity {

void register_identity_commands(bridge::CommandRegistry& registry, IdentityState& state);

// Test seam: once set, called with the buffer of every password argument (setup, unlock,
// migrate, rotate) right after the command has wiped it, on success and failure alike.
// nullptr (the default) turns it off.
using PasswordWipeObserver = void (*)(std::string_view wiped);
void set_password_wipe_observer(PasswordWipeObserver observer);

}  // namespace hushlane::identity
