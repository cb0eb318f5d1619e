#pragma once
// The derived 32-byte keys of the system and the X25519 operations behind them.
//   conversation key: HKDF-SHA256, no salt, ikm = X25519 shared secret,
//                     info = "hushlane-e2e:{lower}:{higher}" over the two peer IDs
//   at-rest key:      SHA-256 of the own X25519 secret
//   contact-data key: HKDF-SHA256, no salt, ikm = identity seed,
//                     info = "hushlane-contact-encryption-v1"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace hushlane::crypto {

using PublicKey = std::array<std::uint8_t, 32>;
using PublicKeyView = std::span<const std::uint8_t, 32>;

// X25519 public key of a secret (clamped as usual).
PublicKey x25519_public_from_secret(const Secret<32>& secret);

// X25519 shared secret. Fails with "peer public key has low order" when the peer's key
// lies in the small subgroup, where the result would be all zeros whatever our secret.
Result<Secret<32>> x25519_shared_secret(const Secret<32>& own_secret, PublicKeyView peer_public);

// The info text of the conversation key: both IDs ordered byte-wise, a prefix first.
std::string conversation_info(std::string_view peer_a, std::string_view peer_b);

// Conversation key; the order of the two peer IDs does not matter.
Secret<32> derive_key(const Secret<32>& shared_secret, std::string_view peer_a,
                      std::string_view peer_b);

Secret<32> at_rest_key(const Secret<32>& x25519_secret);

Secret<32> contact_data_key(const Secret<32>& seed);

}  // namespace hushlane::crypto
