#pragma once
// db_add_sealed_messages: a sender's new one-to-one messages sealed for their peer and stored
// in one call. Takes remoteX25519PublicHex, remotePeerId and messages (ChatMessagePayload[],
// each body the plaintext); seals every body as encrypt_batch_for_peer does, then writes the
// rows (sealed bodies, encrypted) and their search entries (the plaintexts) in one transaction,
// all or nothing, and answers the sealed bodies in order (hex). Any failure (no identity, a
// body that cannot be sealed, a row that cannot be written) fails the whole call with nothing
// written. The separate seal, add and index commands keep their own behaviour beside it.

#include "bridge/command_registry.h"
#include "db/database.h"
#include "identity/identity_state.h"

namespace hushlane::app {

void register_sealed_message_commands(bridge::CommandRegistry& registry,
                                      identity::IdentityState& identity, db::Database& db);

}  // namespace hushlane::app
