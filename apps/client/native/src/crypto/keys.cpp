/*
 * Turns X25519 secrets and shared secrets into the system's symmetric keys. A shared secret from
 * x25519_shared_secret feeds derive_key, whose HKDF info names both peer IDs in a fixed order, so
 * both sides derive the same key. at_rest_key hashes the own secret directly, and contact_data_key
 * expands the seed under a fixed label.
 */
#include "crypto/keys.h"

#include <sodium.h>

#include "crypto/hkdf.h"
#include "crypto/sodium_init.h"

namespace hushlane::crypto {

namespace {

// Views the text's bytes in place without copying, so the span is valid only while that text
// lives; derive_key keeps its info string alive across the call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

PublicKey x25519_public_from_secret(const Secret<32>& secret) {
  ensure_sodium();
  PublicKey out{};
  crypto_scalarmult_curve25519_base(out.data(), secret.data());
  return out;
}

Result<Secret<32>> x25519_shared_secret(const Secret<32>& own_secret, PublicKeyView peer_public) {
  ensure_sodium();
  Secret<32> shared;
  // libsodium refuses exactly the inputs whose result is all zeros: the points of
  // order 1, 2, 4 and 8 (and their non-canonical encodings).
  if (crypto_scalarmult_curve25519(shared.data(), own_secret.data(), peer_public.data()) != 0) {
    return fail("peer public key has low order");
  }
  return shared;
}

std::string conversation_info(std::string_view peer_a, std::string_view peer_b) {
  // std::string_view compares as unsigned bytes, a proper prefix first.
  const bool a_first = peer_a <= peer_b;
  const std::string_view lower = a_first ? peer_a : peer_b;
  const std::string_view higher = a_first ? peer_b : peer_a;
  std::string info = "hushlane-e2e:";
  info.append(lower).append(":").append(higher);
  return info;
}

Secret<32> derive_key(const Secret<32>& shared_secret, std::string_view peer_a,
                      std::string_view peer_b) {
  const std::string info = conversation_info(peer_a, peer_b);
  return hkdf_sha256_key(shared_secret.span(), bytes_of(info));
}

Secret<32> at_rest_key(const Secret<32>& x25519_secret) {
  ensure_sodium();
  Secret<32> key;
  crypto_hash_sha256(key.data(), x25519_secret.data(), x25519_secret.size());
  return key;
}

Secret<32> contact_data_key(const Secret<32>& seed) {
  static constexpr std::string_view kInfo = "hushlane-contact-encryption-v1";
  return hkdf_sha256_key(seed.span(), bytes_of(kInfo));
}

}  // namespace hushlane::crypto
