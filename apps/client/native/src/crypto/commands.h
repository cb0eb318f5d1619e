#pragma once
// The crypto commands, the client layer's only access to secret-key operations:
// get_x25519_public_key, encrypt_for_peer, decrypt_from_peer, sign_relay_challenge,
// sign_key_exchange, verify_key_exchange, verify_key_rotation, sign_link_proof,
// verify_link_proof, generate_group_key, encrypt_group_message, decrypt_group_message,
// encrypt_at_rest and decrypt_at_rest. Each signing command signs under its own context
// (crypto/signing_context.h); none signs bytes a caller chose alone. Byte strings are hex
// text (read in either case, written in lower case). The commands bound to the identity hold
// the IdentityState lock for their run and answer "No identity loaded" before looking at
// any argument.

#include "bridge/command_registry.h"
#include "identity/identity_state.h"

namespace hushlane::crypto {

void register_crypto_commands(bridge::CommandRegistry& registry, identity::IdentityState& state);

}  // namespace hushlane::crypto
