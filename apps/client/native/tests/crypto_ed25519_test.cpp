// Ed25519 public-key decoding (RFC 8032, 5.1.3) and the inputs on which libsodium's
// verification is stricter than RFC 8032's.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/ed25519.h"
#include "identity/identity.h"

namespace hushlane::crypto {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

Bytes32 b32(std::string_view text) {
  Bytes32 out{};
  const auto bytes = from_hex(text).value();
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The eight points of order 1, 2, 4 and 8, canonically encoded.
const char* const kSmallOrderPoints[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
};

TEST(CryptoEd25519, DecodesPublicKeysAsRfc8032Does) {
  struct Case {
    const char* encoded;
    const char* error;  // nullptr: a curve point
  };
  const Case cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", nullptr},
      // The base point, y = 4/5.
      {"5866666666666666666666666666666666666666666666666666666666666666", nullptr},
      {"0300000000000000000000000000000000000000000000000000000000000000", nullptr},  // y = 3
      {"0200000000000000000000000000000000000000000000000000000000000000",
       "no curve point has this y coordinate"},  // y = 2
      // y = p and y = p + 1: non-canonical encodings of 0 and 1.
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "y coordinate is not below the field prime"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "y coordinate is not below the field prime"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "y coordinate is not below the field prime"},
      // y = 1 and y = -1 have x = 0, which has no negative form.
      {"0100000000000000000000000000000000000000000000000000000000000080",
       "x is zero but the sign bit is set"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "x is zero but the sign bit is set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    const Status decoded = check_ed25519_point(b32(c.encoded));
    if (c.error == nullptr) {
      EXPECT_TRUE(decoded.ok()) << decoded.error();
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
  for (const char* point : kSmallOrderPoints) {
    EXPECT_TRUE(check_ed25519_point(b32(point)).ok()) << point;
  }
}

TEST(CryptoEd25519, DecodingAgreesWithLibsodiumOnRandomCoordinates) {
  // libsodium's point addition decodes its inputs leniently (no subgroup check), so for
  // canonical encodings it accepts exactly the curve points.
  const Bytes32 base = b32("5866666666666666666666666666666666666666666666666666666666666666");
  int points = 0;
  for (int i = 0; i < 2000; ++i) {
    Bytes32 candidate{};
    randombytes_buf(candidate.data(), candidate.size());
    candidate[31] &= 0x3f;  // y < 2^254 < p, sign bit clear
    Bytes32 sum{};
    const bool sodium_ok = crypto_core_ed25519_add(sum.data(), candidate.data(), base.data()) == 0;
    ASSERT_EQ(check_ed25519_point(candidate).ok(), sodium_ok) << to_hex(candidate);
    points += sodium_ok ? 1 : 0;
  }
  // About half of all y values lie on the curve.
  EXPECT_GT(points, 800);
  EXPECT_LT(points, 1200);
}

TEST(CryptoEd25519, SmallOrderPublicKeysNeverVerify) {
  // With A of small order, R = [S]B, S = 1 satisfies RFC 8032's cofactored equation
  // [8][S]B = [8]R + [8][k]A for every message (and the cofactorless one too when A is
  // the identity). libsodium refuses such keys outright.
  Bytes64 signature{};
  const Bytes32 base = b32("5866666666666666666666666666666666666666666666666666666666666666");
  std::copy(base.begin(), base.end(), signature.begin());
  signature[32] = 1;
  const std::vector<std::uint8_t> message = {'h', 'i'};
  for (const char* point : kSmallOrderPoints) {
    EXPECT_FALSE(verify_ed25519(b32(point), message, signature)) << point;
  }
}

TEST(CryptoEd25519, SmallOrderRIsRefusedEvenWhenTheEquationHolds) {
  // A genuine key forges R = identity, S = k·a: [S]B = R + [k]A holds (RFC 8032 accepts),
  // libsodium refuses R of small order.
  std::array<std::uint8_t, 32> seed{};
  seed.fill(9);
  const auto signer = identity::Identity::from_secret_bytes(seed);
  const auto& public_key = signer.verifying_key();
  const std::vector<std::uint8_t> message = {'k', 'e', 'y'};

  std::array<std::uint8_t, 64> expanded{};
  crypto_hash_sha512(expanded.data(), seed.data(), seed.size());
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  std::array<std::uint8_t, 64> wide_a{};
  std::copy_n(expanded.begin(), 32, wide_a.begin());
  Bytes32 a{};
  crypto_core_ed25519_scalar_reduce(a.data(), wide_a.data());

  Bytes64 signature{};
  const Bytes32 identity_point = b32(kSmallOrderPoints[0]);
  std::copy(identity_point.begin(), identity_point.end(), signature.begin());
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, signature.data(), 32);
  crypto_hash_sha512_update(&state, public_key.data(), 32);
  crypto_hash_sha512_update(&state, message.data(), message.size());
  std::array<std::uint8_t, 64> digest{};
  crypto_hash_sha512_final(&state, digest.data());
  Bytes32 k{};
  crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
  crypto_core_ed25519_scalar_mul(signature.data() + 32, k.data(), a.data());

  Bytes32 s_b{};
  Bytes32 k_a{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(s_b.data(), signature.data() + 32), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(k_a.data(), k.data(), public_key.data()), 0);
  ASSERT_EQ(s_b, k_a);  // [S]B = O + [k]A
  EXPECT_FALSE(verify_ed25519(public_key, message, signature));
}

TEST(CryptoEd25519, NonCanonicalSIsRefusedAsRfc8032Requires) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(3);
  const auto signer = identity::Identity::from_secret_bytes(seed);
  const std::vector<std::uint8_t> message = {'m'};
  auto signature = signer.sign(message);
  ASSERT_TRUE(verify_ed25519(signer.verifying_key(), message, signature));
  // S + L signs the same equation but is not a canonical scalar.
  const Bytes32 order = b32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += signature[32 + i] + order[i];
    signature[32 + i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify_ed25519(signer.verifying_key(), message, signature));
}

}  // namespace
}  // namespace hushlane::crypto
