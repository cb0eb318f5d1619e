/*
 * Derives identities and seals or opens key blobs using Argon2id and the crypto sealing helpers.
 * derive_identity turns a username and password into the seed of an Identity. encrypt_key puts a
 * random salt in front of a sealed seed, and decrypt_key splits that salt off again.
 * verifier_matches compares stored verifier text with an identity.
 */
#include "identity/credential.h"

#include <sodium.h>

#include <array>
#include <string>

#include "crypto/argon2id.h"
#include "crypto/sealing.h"
#include "crypto/sodium_init.h"
#include "identity/text.h"

namespace hushlane::identity {

namespace {

constexpr std::string_view kSaltPrefix = "hushlane:";
// The smallest blob that can hold a salt and a nonce; shorter input is refused before Argon2 runs.
constexpr std::size_t kMinimumBlob = kKeyBlobSaltBytes + crypto::kNonceBytes;

}  // namespace

Result<Identity> derive_identity(std::string_view username, std::string_view password) {
  std::string salt;
  salt.reserve(kSaltPrefix.size() + username.size());
  // For example, username "ana" gives the salt "hushlane:ana".
  salt.append(kSaltPrefix).append(username);
  auto seed =
      crypto::argon2id(password, {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()});
  if (!seed) return fail("argon2 derive failed: " + seed.error());
  return Identity::from_secret_bytes(seed->span());
}

Result<std::vector<std::uint8_t>> encrypt_key(const Seed& seed, std::string_view password) {
  crypto::ensure_sodium();
  std::array<std::uint8_t, kKeyBlobSaltBytes> salt;
  // A fresh random salt on each call, so sealing the same seed twice gives different blobs.
  randombytes_buf(salt.data(), salt.size());
  auto key = crypto::argon2id(password, salt);
  if (!key) return fail("argon2 key derive failed: " + key.error());
  auto sealed = crypto::encrypt_with_key(key->span(), seed.span());
  if (!sealed) return fail("encrypt key failed: " + std::string(crypto::kSealRefusedDetail));
  std::vector<std::uint8_t> blob(salt.begin(), salt.end());
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  return blob;
}

Result<Seed> decrypt_key(std::span<const std::uint8_t> blob, std::string_view password) {
  if (blob.size() < kMinimumBlob) return fail("encrypted key blob too short");
  auto key = crypto::argon2id(password, blob.first(kKeyBlobSaltBytes));
  if (!key) return fail("argon2 key derive failed: " + key.error());
  auto opened = crypto::decrypt_with_key(key->span(), blob.subspan(kKeyBlobSaltBytes));
  if (!opened) return fail("wrong password or corrupted key file");
  // Authenticated content of the wrong size is still refused, so only a 32-byte seed is ever
  // built.
  if (opened->size() != Seed::size()) return fail("decrypted key has wrong length");
  return Seed(std::span<const std::uint8_t, 32>(opened->data(), Seed::size()));
}

bool verifier_matches(const Identity& identity, std::string_view stored) {
  return trim_whitespace(stored) == identity.verifier();
}

}  // namespace hushlane::identity
