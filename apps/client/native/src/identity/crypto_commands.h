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

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/command_registry.h"
#include "identity/identity.h"
#include "identity/identity_state.h"

namespace hushlane::crypto {

// Seals every text for the peer as encrypt_batch_for_peer does (the key derived once) and
// answers the ciphertexts as hex, in order; the first text that cannot be sealed (or a bad
// key) fails the whole call with the failure encrypt_for_peer would give for it.
Result<std::vector<std::string>> seal_texts_for_peer(const identity::Identity& self,
                                                     std::string_view remote_x25519_hex,
                                                     std::string_view remote_peer_id,
                                                     std::span<const std::string> plaintexts);

void register_crypto_commands(bridge::CommandRegistry& registry, identity::IdentityState& state);

}  // namespace hushlane::crypto
