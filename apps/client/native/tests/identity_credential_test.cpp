// Identity derivation and the key blob. Each Argon2id derivation costs ~19 MiB and tens of
// milliseconds, so these tests derive sparingly.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/argon2id.h"
#include "crypto/sealing.h"
#include "identity/credential.h"

namespace hushlane::identity {
namespace {

// Computed once with an independent implementation (OpenSSL's Argon2id, Ed25519 and
// X25519 through Python's cryptography package) and pinned: a change here breaks every
// existing user's identity.
TEST(IdentityCredential, FixedVectorPinsTheWholeChain) {
  auto alice = derive_identity("alice", "correct horse battery staple");
  ASSERT_TRUE(alice.ok());
  EXPECT_EQ(to_hex(alice->seed().span()),
            "a44bc612b79377fb758956276d9d5085ac8f676b8bb58bfbd3d6ef3bf3a69b6d");
  EXPECT_EQ(alice->peer_id(), "54de16b22e6190ffb841fc06f5923df22a25789776f5dddbb3bac317dcac3add");
  EXPECT_EQ(alice->fingerprint(), "ac3add");
  EXPECT_EQ(alice->x25519_public_hex(),
            "53e1c4afc4c165d255cf348fefd65fbd4bf55d044548d42661dbb88a2382917f");
  EXPECT_EQ(alice->verifier(), "ad3994e2606fabd3b1b1907f08095e2c920ceb0fc42d91aedf690f19744d34d9");

  // The X25519 public key is the Montgomery form of the Ed25519 one.
  std::array<std::uint8_t, 32> montgomery{};
  ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(montgomery.data(), alice->verifying_key().data()),
            0);
  EXPECT_EQ(montgomery, alice->x25519_public());
}

TEST(IdentityCredential, UsernamesAreTakenByteForByte) {
  const std::string password = "hunter2";
  auto lower = derive_identity("bob", password);
  auto upper = derive_identity("Bob", password);
  auto again = derive_identity("bob", password);
  auto empty = derive_identity("", password);  // salt "hushlane:" alone
  ASSERT_TRUE(lower.ok() && upper.ok() && again.ok() && empty.ok());
  EXPECT_NE(lower->peer_id(), upper->peer_id());
  EXPECT_EQ(lower->peer_id(), again->peer_id());
  EXPECT_NE(empty->peer_id(), lower->peer_id());
}

TEST(IdentityCredential, KeyBlobRoundTripsAndRefusesOtherPasswords) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(0x42);
  const Seed seed(bytes);
  auto blob = encrypt_key(seed, "pw");
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(blob->size(), kKeyBlobBytes);
  auto opened = decrypt_key(*blob, "pw");
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(std::ranges::equal(opened->span(), seed.span()));
  EXPECT_EQ(decrypt_key(*blob, "Pw").error(), "wrong password or corrupted key file");
  // A second sealing draws a new salt and nonce.
  EXPECT_NE(encrypt_key(seed, "pw").value(), *blob);
}

TEST(IdentityCredential, KeyBlobFailuresByShape) {
  // A blob sealing `length` bytes under "pw" with a fixed salt.
  auto blob_sealing = [](std::size_t length) {
    const std::vector<std::uint8_t> salt(kKeyBlobSaltBytes, 0x11);
    auto key = crypto::argon2id("pw", salt).value();
    auto sealed = crypto::encrypt_with_key(key.span(), std::vector<std::uint8_t>(length, 7));
    std::vector<std::uint8_t> blob = salt;
    blob.insert(blob.end(), sealed->begin(), sealed->end());
    return blob;
  };
  struct Case {
    std::vector<std::uint8_t> blob;
    const char* error;
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>(27, 0), "encrypted key blob too short"},
      {std::vector<std::uint8_t>(28, 0), "wrong password or corrupted key file"},
      {blob_sealing(31), "decrypted key has wrong length"},
      {blob_sealing(33), "decrypted key has wrong length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blob.size());
    EXPECT_EQ(decrypt_key(c.blob, "pw").error(), c.error);
  }
}

TEST(IdentityCredential, VerifierIsComparedTrimmed) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(1);
  const auto identity = Identity::from_secret_bytes(bytes);
  const std::string verifier = identity.verifier();
  EXPECT_TRUE(verifier_matches(identity, verifier));
  EXPECT_TRUE(verifier_matches(identity, "  " + verifier + "\r\n"));
  EXPECT_FALSE(verifier_matches(identity, verifier.substr(1)));
  EXPECT_FALSE(verifier_matches(identity, ""));
}

TEST(IdentityCredential, SecretsAreWipedWhenMovedFrom) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(0xaa);
  auto first = Identity::from_secret_bytes(bytes);
  Identity second = std::move(first);
  const std::array<std::uint8_t, 32> zeros{};
  EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), first.seed().data()));           // NOLINT
  EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), first.x25519_secret().data()));  // NOLINT
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), second.seed().data()));
}

}  // namespace
}  // namespace hushlane::identity
