#pragma once
// Sealing between two peers: a sealed blob under the conversation key that both sides
// derive from their X25519 keys and the two peer IDs. Either side opens what either
// side sealed. No key is cached; the shared secret and the key are wiped after use.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "crypto/keys.h"

namespace hushlane::crypto {

// Failure: "encrypt failed: {err}" (also for a peer key of low order).
Result<std::vector<std::uint8_t>> seal_for_peer(const Secret<32>& own_x25519_secret,
                                                PublicKeyView peer_public, std::string_view peer_a,
                                                std::string_view peer_b,
                                                std::span<const std::uint8_t> plaintext);

// Seals many plaintexts for one conversation, deriving its key once; each gets its own
// result with the failures of seal_for_peer (and its own random nonce).
std::vector<Result<std::vector<std::uint8_t>>> seal_many_for_peer(
    const Secret<32>& own_x25519_secret, PublicKeyView peer_public, std::string_view peer_a,
    std::string_view peer_b, std::span<const std::string> plaintexts);

// Failure: "ciphertext too short (missing nonce)" (checked first) or "decrypt failed: {err}".
Result<SecretBytes> open_from_peer(const Secret<32>& own_x25519_secret, PublicKeyView peer_public,
                                   std::string_view peer_a, std::string_view peer_b,
                                   std::span<const std::uint8_t> blob);

// Opens many blobs of one conversation, deriving its key once; each blob gets its own
// result with the failures of open_from_peer. A key that cannot be derived fails them all.
std::vector<Result<SecretBytes>> open_many_from_peer(
    const Secret<32>& own_x25519_secret, PublicKeyView peer_public, std::string_view peer_a,
    std::string_view peer_b, std::span<const std::vector<std::uint8_t>> blobs);

}  // namespace hushlane::crypto
