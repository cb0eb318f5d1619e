/*
 * Seals and opens blobs between two peers. Each function computes the X25519 shared secret of the
 * own secret and the peer's public key, then derives the conversation key from it and the two peer
 * IDs, and then encrypts or decrypts with that key. The batch forms derive the key once and give
 * each input its own result, in input order, so one bad item does not stop the others.
 */
#include "crypto/conversation.h"

#include <optional>

#include "crypto/sealing.h"

namespace hushlane::crypto {

Result<std::vector<std::uint8_t>> seal_for_peer(const Secret<32>& own_x25519_secret,
                                                PublicKeyView peer_public, std::string_view peer_a,
                                                std::string_view peer_b,
                                                std::span<const std::uint8_t> plaintext) {
  auto shared = x25519_shared_secret(own_x25519_secret, peer_public);
  // A bad peer key fails with the "encrypt failed: " prefix.
  if (!shared) return fail("encrypt failed: " + shared.error());
  const Secret<32> key = derive_key(*shared, peer_a, peer_b);
  return encrypt_with_key(key.span(), plaintext);
}

std::vector<Result<std::vector<std::uint8_t>>> seal_many_for_peer(
    const Secret<32>& own_x25519_secret, PublicKeyView peer_public, std::string_view peer_a,
    std::string_view peer_b, std::span<const std::string> plaintexts) {
  // A failed key agreement is not returned early: it is recorded once per plaintext, so 3
  // plaintexts give 3 failures with the same text.
  auto shared = x25519_shared_secret(own_x25519_secret, peer_public);
  std::optional<Secret<32>> key;
  // The key stays empty when agreement fails, and the loop checks it for each item.
  if (shared) key.emplace(derive_key(*shared, peer_a, peer_b));
  std::vector<Result<std::vector<std::uint8_t>>> sealed;
  sealed.reserve(plaintexts.size());
  for (const auto& plaintext : plaintexts) {
    if (!key) {
      sealed.emplace_back(fail("encrypt failed: " + shared.error()));
    } else {
      sealed.push_back(encrypt_with_key(
          key->span(),
          {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}));
    }
  }
  // Always exactly one result per plaintext.
  return sealed;
}

Result<SecretBytes> open_from_peer(const Secret<32>& own_x25519_secret, PublicKeyView peer_public,
                                   std::string_view peer_a, std::string_view peer_b,
                                   std::span<const std::uint8_t> blob) {
  // The length is checked before key agreement, so a short blob reports the missing nonce even
  // when the peer key is also bad.
  if (blob.size() < kNonceBytes) return fail("ciphertext too short (missing nonce)");
  auto shared = x25519_shared_secret(own_x25519_secret, peer_public);
  if (!shared) return fail("decrypt failed: " + shared.error());
  const Secret<32> key = derive_key(*shared, peer_a, peer_b);
  return decrypt_with_key(key.span(), blob);
}

std::vector<Result<SecretBytes>> open_many_from_peer(
    const Secret<32>& own_x25519_secret, PublicKeyView peer_public, std::string_view peer_a,
    std::string_view peer_b, std::span<const std::vector<std::uint8_t>> blobs) {
  auto shared = x25519_shared_secret(own_x25519_secret, peer_public);
  std::optional<Secret<32>> key;
  if (shared) key.emplace(derive_key(*shared, peer_a, peer_b));
  std::vector<Result<SecretBytes>> opened;
  opened.reserve(blobs.size());
  for (const auto& blob : blobs) {
    // The same order as open_from_peer: a short blob reports the missing nonce before any key
    // failure.
    if (blob.size() < kNonceBytes) {
      opened.emplace_back(fail("ciphertext too short (missing nonce)"));
    } else if (!key) {
      opened.emplace_back(fail("decrypt failed: " + shared.error()));
    } else {
      opened.push_back(decrypt_with_key(key->span(), blob));
    }
  }
  // Always exactly one result per blob, in input order.
  return opened;
}

}  // namespace hushlane::crypto
