/*
 * Creates the random nonce for a relay identity challenge and checks the client's detached Ed25519
 * signature of it, using the hex-decoded peer ID as the public key and prefixing the nonce with
 * the relay-challenge signing context.
 */
#include "identity_proof.h"

#include <sodium.h>

#include "crypto/signing_context.h"
#include "hex.h"

namespace hushlane::relay {

IdentityChallenge IdentityChallenge::fresh() {
  IdentityChallenge challenge;
  randombytes_buf(challenge.nonce_.data(), challenge.nonce_.size());
  return challenge;
}

std::string IdentityChallenge::nonce_hex() const { return to_hex(nonce_); }

Status IdentityChallenge::verify(std::string_view peer_id,
                                 const std::array<std::uint8_t, 64>& signature) const {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  // A peer ID that from_hex cannot decode into the key array is refused before any signature
  // check.
  if (!from_hex(peer_id, public_key)) return fail("peer ID is not a public key");
  const auto signed_bytes = crypto::signed_bytes(crypto::SigningPurpose::kRelayChallenge, nonce_);
  if (crypto_sign_verify_detached(signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  public_key.data()) != 0) {
    return fail("signature does not match the peer ID");
  }
  return {};
}

}  // namespace hushlane::relay
