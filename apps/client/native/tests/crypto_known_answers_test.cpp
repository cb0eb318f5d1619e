// Known-answer tests: the primitives under our wrappers give the published results.

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/argon2id.h"
#include "crypto/ed25519.h"
#include "crypto/hkdf.h"
#include "crypto/keys.h"
#include "crypto/sealing.h"
#include "identity/identity.h"

namespace hushlane::crypto {
namespace {

// Unwraps the parse result with value(), so every literal passed here has to be well-formed hex.
std::vector<std::uint8_t> hex(std::string_view text) { return from_hex(text).value(); }

// Views the first N bytes of the vector as a fixed-extent span without copying. The vector must
// hold at least N bytes and outlive the view. Each caller here passes bytes decoded from a literal
// of exactly 2N hex digits.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const std::vector<std::uint8_t>& bytes) {
  return std::span<const std::uint8_t, N>(bytes.data(), N);
}

// All four fields are hex text and are decoded only where they are used, so the table stays in the
// same form as the published vectors.
struct Ed25519Vector {
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Ed25519Vector kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

// Each vector is checked in both directions. Signing starts from the seed. Verification starts
// from the published key and signature alone, so a fault in either path fails on its own.
TEST(CryptoKnownAnswers, Ed25519KeysAndSignaturesFromRfc8032) {
  for (const auto& v : kRfc8032) {
    SCOPED_TRACE(v.public_key);
    const auto seed = hex(v.secret);
    const auto identity = identity::Identity::from_secret_bytes(fixed<32>(seed));
    // The peer id compares equal to the public key's hex text, so it is that key in lowercase hex.
    EXPECT_EQ(identity.peer_id(), v.public_key);
    const auto message = hex(v.message);
    // Ed25519 signing is deterministic, so an exact byte match is required, not just a signature
    // that verifies.
    EXPECT_EQ(to_hex(identity.sign(message)), v.signature);

    const auto public_key = hex(v.public_key);
    const auto signature = hex(v.signature);
    // The point-decoding step is checked apart from verification, so a decode that refuses a valid
    // key is reported on its own line.
    EXPECT_TRUE(check_ed25519_point(fixed<32>(public_key)).ok());
    EXPECT_TRUE(verify_ed25519(fixed<32>(public_key), message, fixed<64>(signature)));
  }
}

// Each public key is derived from its secret, and then both directions of the exchange must reach
// the same shared secret.
TEST(CryptoKnownAnswers, X25519FromRfc7748) {
  // Section 6.1: Alice's and Bob's key pairs and their shared secret.
  const auto alice_secret = hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const auto bob_secret = hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  const Secret<32> alice(fixed<32>(alice_secret));
  const Secret<32> bob(fixed<32>(bob_secret));
  const PublicKey alice_public = x25519_public_from_secret(alice);
  const PublicKey bob_public = x25519_public_from_secret(bob);
  EXPECT_EQ(to_hex(alice_public),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // The shared-secret call returns a result that can fail. value() turns any unexpected failure on
  // these valid keys into a test failure.
  EXPECT_EQ(to_hex(x25519_shared_secret(alice, bob_public).value().span()), shared);
  EXPECT_EQ(to_hex(x25519_shared_secret(bob, alice_public).value().span()), shared);
}

// hkdf_extract gets an empty salt. RFC 5869 treats that as a salt of HashLen zero bytes, which is
// what test case 3 exercises.
TEST(CryptoKnownAnswers, HkdfWithoutSaltFromRfc5869TestCase3) {
  const std::vector<std::uint8_t> ikm(22, 0x0b);
  const Secret<32> prk = hkdf_extract({}, ikm);
  EXPECT_EQ(to_hex(prk.span()), "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
  std::vector<std::uint8_t> okm(42);
  // Asks for 42 bytes, more than one 32-byte SHA-256 block, so the expand loop has to chain into a
  // second block.
  ASSERT_TRUE(hkdf_expand(prk, {}, okm).ok());
  EXPECT_EQ(to_hex(okm),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // The one-call form used for every key gives the first 32 bytes of the same output.
  EXPECT_EQ(to_hex(hkdf_sha256_key(ikm, {}).span()), to_hex(okm).substr(0, 64));

  // One byte past the limit must be refused with an error rather than truncated.
  std::vector<std::uint8_t> too_long(kHkdfMaxOutput + 1);
  EXPECT_EQ(hkdf_expand(prk, {}, too_long).error(), "hkdf output too long");
}

// The expected blob is the 12-byte nonce (24 hex digits), then the 114 ciphertext bytes, then the
// 16-byte tag (32 hex digits). That makes 142 bytes in all.
TEST(CryptoKnownAnswers, ChaCha20Poly1305FromRfc8439) {
  // Section 2.8.2: the AEAD example.
  const auto key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const auto nonce = hex("070000004041424344454647");
  const auto aad = hex("50515253c0c1c2c3c4c5c6c7");
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const std::vector<std::uint8_t> plaintext(text.begin(), text.end());
  const std::string expected =
      "070000004041424344454647"
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
      "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585"
      "808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";

  // Fixing the nonce makes the output reproducible. The nonce is still written at the front of the
  // blob, as the expected text shows.
  auto sealed = seal_with_nonce(fixed<32>(key), fixed<12>(nonce), plaintext, aad);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(to_hex(*sealed), expected);

  // open_sealed takes the nonce from the blob's first 12 bytes, so only the key and the associated
  // data are supplied.
  auto opened = open_sealed(fixed<32>(key), hex(expected), aad);
  ASSERT_TRUE(opened.ok());
  // The same blob is then given to decrypt_with_key, which takes no associated data.
  EXPECT_EQ(std::string(opened->begin(), opened->end()), text);
  // Without the associated data the tag no longer fits.
  EXPECT_EQ(decrypt_with_key(fixed<32>(key), hex(expected)).error(),
            "decrypt failed: authentication failed");
}

// 65536 is the memory cost in KiB, which is the 64 MiB named above. The output is 32 bytes.
TEST(CryptoKnownAnswers, Argon2idReferenceVector) {
  // The Argon2 reference implementation's vector for Argon2id v0x13:
  // "password" / "somesalt", 2 passes, 64 MiB, 1 lane.
  const std::string salt = "somesalt";
  // The salt is handed over as a span over the string's own bytes, with no terminator.
  auto out = argon2id("password", {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()},
                      Argon2Params{2, 65536, 1});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(to_hex(out->span()),
            "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

// The salt here is 7 bytes, one short of libargon2's minimum.
TEST(CryptoKnownAnswers, Argon2idReportsItsOwnMessage) {
  // libargon2 wants salts of at least 8 bytes; its message comes back unchanged.
  const std::vector<std::uint8_t> salt(7, 0);
  // This call leaves out the parameters, so it relies on their default.
  EXPECT_EQ(argon2id("pw", salt).error(), "Salt is too short");
}

}  // namespace
}  // namespace hushlane::crypto
