#pragma once
// Credentials: the identity derived from a username and a password, and the key blob
// that seals a seed under a password for identities that were not derived.
//
// Password hash: Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes, over the UTF-8
// bytes of the password exactly as received.
// Key blob (76 bytes): salt (16) ‖ nonce (12) ‖ ChaCha20-Poly1305 of the seed with its
// tag (48); key = Argon2id(password, salt). No version byte.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "identity/identity.h"

namespace hushlane::identity {

inline constexpr std::size_t kKeyBlobSaltBytes = 16;
inline constexpr std::size_t kKeyBlobBytes = 76;

// Seed = Argon2id(password, "hushlane:" + username), neither trimmed nor case-folded.
// Failure: "argon2 derive failed: {err}".
Result<Identity> derive_identity(std::string_view username, std::string_view password);

// Failure: "argon2 key derive failed: {err}" or "encrypt key failed: {err}".
Result<std::vector<std::uint8_t>> encrypt_key(const Seed& seed, std::string_view password);

// Failure: "encrypted key blob too short" (under 28 bytes), "argon2 key derive failed: {err}",
// "wrong password or corrupted key file" (authentication), "decrypted key has wrong length".
Result<Seed> decrypt_key(std::span<const std::uint8_t> blob, std::string_view password);

// Whether a stored verifier text (trimmed of surrounding whitespace) names `identity`.
bool verifier_matches(const Identity& identity, std::string_view stored);

}  // namespace hushlane::identity
