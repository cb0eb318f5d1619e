#pragma once
// Argon2id, version 0x13, through libargon2 (which, unlike libsodium, accepts salts of
// any length). The password is hashed as its bytes, exactly as given.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace hushlane::crypto {

struct Argon2Params {
  std::uint32_t passes;
  std::uint32_t memory_kib;
  std::uint32_t lanes;
};

// The one parameter set of every password derivation: 19456 KiB, 2 passes, 1 lane.
inline constexpr Argon2Params kPasswordParams{2, 19456, 1};

// 32-byte Argon2id output, no secret and no associated data. The failure is
// libargon2's own message (for example "Salt is too short").
Result<Secret<32>> argon2id(std::string_view password, std::span<const std::uint8_t> salt,
                            const Argon2Params& params = kPasswordParams);

}  // namespace hushlane::crypto
