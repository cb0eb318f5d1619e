#pragma once
// Ed25519 (RFC 8032) public-key checks and verification for the key exchange.
//
// check_ed25519_point applies RFC 8032's decoding of a public key: the y coordinate must
// be below p, some x must satisfy the curve equation, and x = 0 must not carry a set sign
// bit. verify_ed25519 runs libsodium's verification, which additionally refuses public
// keys and R values of small order (the eight points of order 1, 2, 4 and 8); RFC 8032
// alone would accept a signature involving them when the group equation holds.

#include <cstdint>
#include <span>

#include "base/result.h"

namespace hushlane::crypto {

using Ed25519PublicView = std::span<const std::uint8_t, 32>;
using Ed25519SignatureView = std::span<const std::uint8_t, 64>;

// Whether the 32 bytes decode to a curve point; the failure says why not.
Status check_ed25519_point(Ed25519PublicView encoded);

// True when `signature` is a valid signature of `message` by `public_key`.
bool verify_ed25519(Ed25519PublicView public_key, std::span<const std::uint8_t> message,
                    Ed25519SignatureView signature);

}  // namespace hushlane::crypto
