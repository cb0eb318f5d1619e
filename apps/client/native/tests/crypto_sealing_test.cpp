// Sealed blobs and the derived keys: format, failure texts, and keys pinned so that a
// change breaking compatibility with existing blobs fails here.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/contact_data.h"
#include "crypto/conversation.h"
#include "crypto/keys.h"
#include "crypto/sealing.h"
#include "identity/identity.h"

namespace hushlane::crypto {
namespace {

using identity::Identity;

// Copies the characters without a terminator, so "m" gives exactly one byte.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Seeds 01..20 and 21..40 (hex), two fixed identities.
Identity identity_from(std::uint8_t first_byte) {
  // iota fills consecutive values from first_byte. For example, 0x01 gives 01, 02, … 20, 0x21
  // gives 21 … 40, and 0x41 gives 41 … 60, so each identity is distinct and fixed.
  std::array<std::uint8_t, 32> seed{};
  std::iota(seed.begin(), seed.end(), first_byte);
  return Identity::from_secret_bytes(seed);
}

// A 32-byte key with every byte equal to fill. key_of(7) and key_of(8) are two different keys.
Secret<32> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return Secret<32>(bytes);
}

// The blob must be the nonce, then the ciphertext, then the tag. For lengths 0, 1 and 1024 the
// sizes are 28, 29 and 1052, and the empty plaintext is sealed too.
TEST(CryptoSealing, BlobIsNonceCiphertextTagAndOpens) {
  const auto key = key_of(7);
  for (std::size_t length : {0, 1, 1024}) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> plaintext(length, 0x5a);
    auto blob = encrypt_with_key(key.span(), plaintext);
    ASSERT_TRUE(blob.ok());
    EXPECT_EQ(blob->size(), 12 + length + 16);
    auto opened = decrypt_with_key(key.span(), *blob);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end()));
  }
}

// Below 12 bytes the nonce is missing. From 12 to 27 bytes the expected message is an
// authentication failure, not a length message, so no separate tag-length error is expected. 28
// bytes is a complete all-zero blob that fails authentication.
TEST(CryptoSealing, ShortBlobsFailWithTheirTexts) {
  const auto key = key_of(7);
  struct Case {
    std::size_t length;
    const char* error;
  };
  const Case cases[] = {
      {0, "ciphertext too short (missing nonce)"},   {11, "ciphertext too short (missing nonce)"},
      {12, "decrypt failed: authentication failed"}, {27, "decrypt failed: authentication failed"},
      {28, "decrypt failed: authentication failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<std::uint8_t> blob(c.length, 0);
    EXPECT_EQ(decrypt_with_key(key.span(), blob).error(), c.error);
  }
}

// "attack at dawn" is 14 bytes, so the blob is 42 bytes. All 336 single-bit changes, in the nonce,
// the ciphertext or the tag, must be refused.
TEST(CryptoSealing, EveryFlippedBitAndAnyOtherKeyIsRefused) {
  const auto key = key_of(7);
  auto blob = encrypt_with_key(key.span(), bytes_of("attack at dawn")).value();
  for (std::size_t bit = 0; bit < blob.size() * 8; ++bit) {
    auto damaged = blob;
    // bit / 8 picks the byte and bit % 8 picks the bit within it. For example, bit 13 flips mask
    // 0x20 in byte 1.
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ASSERT_FALSE(decrypt_with_key(key.span(), damaged).ok()) << "bit " << bit;
  }
  EXPECT_FALSE(decrypt_with_key(key_of(8).span(), blob).ok());
}

// The key and plaintext are identical, so only the nonce can make the two blobs differ. The first
// 12 bytes must therefore differ, and with them the whole blob.
TEST(CryptoSealing, NoncesAreFreshForEverySeal) {
  const auto key = key_of(7);
  const auto plaintext = bytes_of("same text");
  auto first = encrypt_with_key(key.span(), plaintext).value();
  auto second = encrypt_with_key(key.span(), plaintext).value();
  EXPECT_NE(std::vector<std::uint8_t>(first.begin(), first.begin() + 12),
            std::vector<std::uint8_t>(second.begin(), second.begin() + 12));
  EXPECT_NE(first, second);
}

// The two ids are ordered as unsigned byte strings and joined after the prefix, so swapping the
// arguments gives the same info. For example, 0xc3 is above 'z' (0x7a), and an empty id leaves two
// colons side by side.
TEST(CryptoKeys, ConversationInfoOrdersPeerIdsBytewise) {
  struct Case {
    const char* a;
    const char* b;
    const char* info;
  };
  const Case cases[] = {
      {"bb", "aa", "hushlane-e2e:aa:bb"},
      {"aa", "bb", "hushlane-e2e:aa:bb"},
      {"abc", "ab", "hushlane-e2e:ab:abc"},          // a proper prefix sorts first
      {"AB", "ab", "hushlane-e2e:AB:ab"},            // upper case sorts before lower case
      {"\xc3\xa9", "z", "hushlane-e2e:z:\xc3\xa9"},  // bytes compare unsigned
      {"", "x", "hushlane-e2e::x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(conversation_info(c.a, c.b), c.info);
  }
}

// Values computed with an independent implementation (OpenSSL through Python's
// cryptography package) from the seeds 01..20 (A) and 21..40 (B).
TEST(CryptoKeys, DerivedKeysArePinned) {
  const Identity a = identity_from(0x01);
  const Identity b = identity_from(0x21);
  EXPECT_EQ(a.peer_id(), "79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664");
  EXPECT_EQ(a.x25519_public_hex(),
            "4a3807d064d077181cc070989e76891d20dca5559548dc2c77c1a50273882b38");
  EXPECT_EQ(b.peer_id(), "e7f162a10bec559afea195e4dce84b69568d5d2cb0963eb446c0685e2b17f2f0");

  // One pinned value covers both directions of the exchange and both orders of the peer ids. This
  // is what lets two peers agree on a key without coordinating roles.
  const char* conversation = "68601bccfbe33655e388fb6682a9043d6bdb874fdc6e5a8a01f02bfe5f35dc67";
  auto shared_ab = x25519_shared_secret(a.x25519_secret(), b.x25519_public()).value();
  auto shared_ba = x25519_shared_secret(b.x25519_secret(), a.x25519_public()).value();
  EXPECT_EQ(to_hex(derive_key(shared_ab, a.peer_id(), b.peer_id()).span()), conversation);
  EXPECT_EQ(to_hex(derive_key(shared_ab, b.peer_id(), a.peer_id()).span()), conversation);
  EXPECT_EQ(to_hex(derive_key(shared_ba, b.peer_id(), a.peer_id()).span()), conversation);

  // The at-rest key comes from the X25519 secret and the contact-data key from the seed. Pinning
  // both makes any change to their derivation fail here.
  EXPECT_EQ(to_hex(at_rest_key(a.x25519_secret()).span()),
            "db198eebdc317b71440a05ea34d512af1d8f1e86bef947698c255d8d73edd166");
  EXPECT_EQ(to_hex(contact_data_key(a.seed()).span()),
            "b81aa852d4c4c073b322d85dd2dc4f651f0a9b19d542b5cc3d22b91a87e635e7");
}

// The arguments are: own secret, peer public key, own id, peer id. Since the key is symmetric, the
// sender can open its own blob.
TEST(CryptoConversation, BothPeersOpenWhatEitherSealed) {
  const Identity a = identity_from(0x01);
  const Identity b = identity_from(0x21);
  const Identity c = identity_from(0x41);
  const auto text = bytes_of("hello bob");
  auto blob =
      seal_for_peer(a.x25519_secret(), b.x25519_public(), a.peer_id(), b.peer_id(), text).value();
  // The peer, with the roles exchanged, and the sender itself.
  auto on_b = open_from_peer(b.x25519_secret(), a.x25519_public(), b.peer_id(), a.peer_id(), blob);
  auto on_a = open_from_peer(a.x25519_secret(), b.x25519_public(), a.peer_id(), b.peer_id(), blob);
  ASSERT_TRUE(on_b.ok());
  ASSERT_TRUE(on_a.ok());
  EXPECT_TRUE(std::equal(on_b->begin(), on_b->end(), text.begin(), text.end()));
  EXPECT_TRUE(std::equal(on_a->begin(), on_a->end(), text.begin(), text.end()));
  // A third identity with A's public key cannot.
  EXPECT_EQ(
      open_from_peer(c.x25519_secret(), a.x25519_public(), c.peer_id(), a.peer_id(), blob).error(),
      "decrypt failed: authentication failed");
}

TEST(CryptoConversation, LowOrderPeerKeysAreRefused) {
  const Identity a = identity_from(0x01);
  // u = 0 and u = 1: points of order 4 and 1, whose shared secret would be all zeros.
  for (std::uint8_t u : {0, 1}) {
    // The u-coordinate is little-endian, so setting only byte 0 gives u = 0 or u = 1.
    PublicKey low{};
    low[0] = u;
    EXPECT_EQ(seal_for_peer(a.x25519_secret(), low, a.peer_id(), "x", bytes_of("m")).error(),
              "encrypt failed: peer public key has low order");
    // 28 bytes passes the nonce-length check, so this error has to come from the key check.
    const std::vector<std::uint8_t> blob(28, 0);
    EXPECT_EQ(open_from_peer(a.x25519_secret(), low, a.peer_id(), "x", blob).error(),
              "decrypt failed: peer public key has low order");
    // The length check comes before any key work.
    const std::vector<std::uint8_t> short_blob(11, 0);
    EXPECT_EQ(open_from_peer(a.x25519_secret(), low, a.peer_id(), "x", short_blob).error(),
              "ciphertext too short (missing nonce)");
  }
}

// The name holds a two-byte UTF-8 sequence, so a valid multi-byte string has to survive the round
// trip.
TEST(CryptoContactData, SealsUnderTheSeedAndChecksUtf8) {
  const Identity a = identity_from(0x01);
  const Identity b = identity_from(0x21);
  auto blob = encrypt_contact_data(a.seed(), "{\"name\":\"Zo\xc3\xab\"}").value();
  EXPECT_EQ(decrypt_contact_data(a.seed(), blob).value(), "{\"name\":\"Zo\xc3\xab\"}");
  // B's seed gives a different contact-data key, so the tag check fails.
  EXPECT_EQ(decrypt_contact_data(b.seed(), blob).error(), "decrypt failed: authentication failed");
  EXPECT_EQ(decrypt_contact_data(a.seed(), std::vector<std::uint8_t>(5)).error(),
            "ciphertext too short (missing nonce)");

  // This seals directly under the same derived key, so decryption succeeds and only the UTF-8
  // check can fail. 0xfe at index 2 never occurs in UTF-8.
  const auto key = contact_data_key(a.seed());
  auto not_text = encrypt_with_key(key.span(), std::vector<std::uint8_t>{'o', 'k', 0xfe}).value();
  EXPECT_EQ(decrypt_contact_data(a.seed(), not_text).error(),
            "invalid UTF-8 in decrypted contact data: invalid utf-8 sequence of 1 byte from "
            "index 2");
}

}  // namespace
}  // namespace hushlane::crypto
