/*
 * Derives keys with HKDF-SHA256. hkdf_extract turns input key material into a 32-byte PRK keyed by
 * the salt, and hkdf_expand stretches that PRK into blocks chained through HMAC. hkdf_sha256_key
 * runs the two in that order, with no salt, for one 32-byte key. Every HMAC runs inside an
 * HmacState, so its keyed state is zeroed when the scope ends, early returns included.
 */
#include "crypto/hkdf.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "crypto/sodium_init.h"

namespace hushlane::crypto {

namespace {

// Wipes the HMAC state (it holds the key's padded hashes) when the scope ends.
struct HmacState {
  crypto_auth_hmacsha256_state state;
  ~HmacState() { sodium_memzero(&state, sizeof state); }
};

}  // namespace

Secret<32> hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  ensure_sodium();
  static constexpr std::array<std::uint8_t, 32> kZeroSalt{};
  if (salt.empty()) salt = kZeroSalt;
  Secret<32> prk;
  HmacState hmac;
  crypto_auth_hmacsha256_init(&hmac.state, salt.data(), salt.size());
  crypto_auth_hmacsha256_update(&hmac.state, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&hmac.state, prk.data());
  return prk;
}

Status hkdf_expand(const Secret<32>& prk, std::span<const std::uint8_t> info,
                   std::span<std::uint8_t> out) {
  ensure_sodium();
  // 8160 bytes is 255 blocks of 32, the most a one-byte counter starting at 1 can number, so the
  // loop below never wraps the counter.
  if (out.size() > kHkdfMaxOutput) return fail("hkdf output too long");
  Secret<32> block;  // T(i); T(0) is empty
  std::size_t written = 0;
  // Each pass computes T(i) = HMAC(PRK, T(i-1) ‖ info ‖ i) and copies only what still fits: for 40
  // bytes, the first pass copies 32 and the second copies 8 of its 32.
  for (std::uint8_t counter = 1; written < out.size(); ++counter) {
    HmacState hmac;
    crypto_auth_hmacsha256_init(&hmac.state, prk.data(), prk.size());
    if (counter > 1) crypto_auth_hmacsha256_update(&hmac.state, block.data(), block.size());
    crypto_auth_hmacsha256_update(&hmac.state, info.data(), info.size());
    crypto_auth_hmacsha256_update(&hmac.state, &counter, 1);
    crypto_auth_hmacsha256_final(&hmac.state, block.data());
    const std::size_t take = std::min(block.size(), out.size() - written);
    std::copy_n(block.data(), take, out.data() + written);
    written += take;
  }
  return {};
}

Secret<32> hkdf_sha256_key(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> info) {
  const Secret<32> prk = hkdf_extract({}, ikm);
  Secret<32> key;
  // 32 bytes is always within the expand limit.
  (void)hkdf_expand(prk, info, key.span());
  return key;
}

}  // namespace hushlane::crypto
