/*
 * Derives an identity's keys from its seed with libsodium and renders its public forms as hex.
 * from_secret_bytes fills every key once; the other methods only read them.
 */
#include "identity/identity.h"

#include <sodium.h>

#include <stdexcept>

#include "base/hex.h"
#include "crypto/sodium_init.h"

namespace hushlane::identity {

Identity Identity::from_secret_bytes(std::span<const std::uint8_t, 32> seed) {
  crypto::ensure_sodium();
  Identity identity;
  identity.seed_ = Seed(seed);
  // libsodium derives the 32-byte public key and the 64-byte secret key (seed followed by public
  // key) from the seed.
  crypto_sign_ed25519_seed_keypair(identity.verifying_key_.data(), identity.signing_key_.data(),
                                   identity.seed_.data());
  Secret<64> digest;
  crypto_hash_sha512(digest.data(), identity.seed_.data(), identity.seed_.size());
  // Only the first 32 of the 64 SHA-512 bytes become the X25519 secret.
  identity.x25519_secret_ = Secret<32>(std::span<const std::uint8_t, 32>(digest.data(), 32));
  identity.x25519_public_ = crypto::x25519_public_from_secret(identity.x25519_secret_);
  return identity;
}

std::string Identity::peer_id() const { return to_hex(verifying_key_); }

// The peer ID has 64 hex characters, so substr(58) keeps the last 6; a peer ID ending "a1b2c3"
// gives fingerprint "a1b2c3".
std::string Identity::fingerprint() const { return peer_id().substr(64 - 6); }

std::string Identity::x25519_public_hex() const { return to_hex(x25519_public_); }

std::string Identity::verifier() const {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), verifying_key_.data(), verifying_key_.size());
  return to_hex(digest);
}

Signature Identity::sign(std::span<const std::uint8_t> message) const {
  Signature signature{};
  if (crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(),
                                   signing_key_.data()) != 0) {
    throw std::runtime_error("signature operation failed");
  }
  return signature;
}

}  // namespace hushlane::identity
