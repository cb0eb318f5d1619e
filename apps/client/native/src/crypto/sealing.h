#pragma once
// The sealed blob, the one symmetric ciphertext format of the system:
//   nonce (12 random bytes) ‖ ChaCha20-Poly1305 (RFC 8439) ciphertext ‖ tag (16 bytes).
// No associated data, no version byte; a blob is at least 28 bytes long.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "base/secret.h"

namespace hushlane::crypto {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// The cipher's failure details: fixed texts that say nothing about key or content.
inline constexpr const char* kSealRefusedDetail = "plaintext too long for the cipher";
inline constexpr const char* kOpenRefusedDetail = "authentication failed";

using KeyView = std::span<const std::uint8_t, kKeyBytes>;
using NonceView = std::span<const std::uint8_t, kNonceBytes>;

// Seals `plaintext` under `key` with a fresh random nonce. Fails only with
// "encrypt failed: {err}" (a plaintext beyond the cipher's limit).
Result<std::vector<std::uint8_t>> encrypt_with_key(KeyView key,
                                                   std::span<const std::uint8_t> plaintext);

// Opens a sealed blob: "ciphertext too short (missing nonce)" under 12 bytes, otherwise
// any failure (wrong key, damage, no room for the tag) is "decrypt failed: {err}".
Result<SecretBytes> decrypt_with_key(KeyView key, std::span<const std::uint8_t> blob);

// The two operations with the nonce and associated data in the caller's hands; the
// system itself always uses a random nonce and no associated data.
Result<std::vector<std::uint8_t>> seal_with_nonce(KeyView key, NonceView nonce,
                                                  std::span<const std::uint8_t> plaintext,
                                                  std::span<const std::uint8_t> associated_data);
Result<SecretBytes> open_sealed(KeyView key, std::span<const std::uint8_t> blob,
                                std::span<const std::uint8_t> associated_data);

}  // namespace hushlane::crypto
