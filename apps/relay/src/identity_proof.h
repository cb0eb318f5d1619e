#pragma once
// Proof of identity: the node sends a fresh random nonce, the client signs the relay-challenge
// context followed by the nonce bytes with the Ed25519 key whose public half is its peer ID.
// A signature over the bare nonce is refused, so no answer can pass for a signature made for
// another purpose.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "wire_limits.h"

namespace hushlane::relay {

class IdentityChallenge {
 public:
  // A new nonce from the system's random source (sodium_init must have run).
  static IdentityChallenge fresh();

  // The nonce as lowercase hex, as sent in `challenge`.
  std::string nonce_hex() const;
  // Succeeds only when `signature` is a valid Ed25519 signature of the relay-challenge context
  // and the nonce bytes under the public key written as `peer_id` (64 hex characters).
  Status verify(std::string_view peer_id, const std::array<std::uint8_t, 64>& signature) const;

 private:
  std::array<std::uint8_t, kNonceBytes> nonce_{};
};

}  // namespace hushlane::relay
