#pragma once
// HKDF-SHA256 (RFC 5869) built on libsodium's HMAC-SHA256.

#include <cstdint>
#include <span>

#include "base/result.h"
#include "base/secret.h"

namespace hushlane::crypto {

inline constexpr std::size_t kHkdfMaxOutput = 255 * 32;

// Extract: PRK = HMAC-SHA256(salt, ikm); an empty salt stands for 32 zero bytes.
Secret<32> hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);

// Expand: fills `out` (at most 8160 bytes) from the PRK and `info`.
Status hkdf_expand(const Secret<32>& prk, std::span<const std::uint8_t> info,
                   std::span<std::uint8_t> out);

// Extract without salt, then expand to one 32-byte key: the form every key of the
// system uses.
Secret<32> hkdf_sha256_key(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> info);

}  // namespace hushlane::crypto
