#pragma once
// Identity: the 32-byte seed and the two key pairs that follow from it.
//   signing key    Ed25519 key pair whose private key is the seed (RFC 8032)
//   X25519 secret  first 32 bytes of SHA-512(seed); its clamped scalar equals the Ed25519
//                  scalar, so the X25519 public key is the Montgomery form of the Ed25519 one
// Outward forms: peer ID (Ed25519 public key, 64 lowercase hex), fingerprint (last 6
// characters of the peer ID), verifier (SHA-256 of the public key, 64 lowercase hex).
// All secret parts are wiped when the identity is dropped, moved from or replaced.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/secret.h"
#include "crypto/keys.h"

namespace hushlane::identity {

using Seed = Secret<32>;
using Signature = std::array<std::uint8_t, 64>;

class Identity {
 public:
  // Builds every key from the seed. Cannot fail.
  static Identity from_secret_bytes(std::span<const std::uint8_t, 32> seed);

  Identity(Identity&&) noexcept = default;
  Identity& operator=(Identity&&) noexcept = default;
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  const Seed& seed() const { return seed_; }
  const crypto::PublicKey& verifying_key() const { return verifying_key_; }
  const Secret<32>& x25519_secret() const { return x25519_secret_; }
  const crypto::PublicKey& x25519_public() const { return x25519_public_; }

  std::string peer_id() const;
  std::string fingerprint() const;
  std::string x25519_public_hex() const;
  std::string verifier() const;

  // Pure Ed25519 signature of `message`. A refusal by libsodium cannot happen with a
  // well-formed key; should it, this throws "signature operation failed".
  Signature sign(std::span<const std::uint8_t> message) const;

 private:
  Identity() = default;

  Seed seed_;
  Secret<64> signing_key_;  // libsodium layout: seed ‖ public key
  crypto::PublicKey verifying_key_{};
  Secret<32> x25519_secret_;
  crypto::PublicKey x25519_public_{};
};

}  // namespace hushlane::identity
