#include "crypto/ed25519.h"

#include <sodium.h>

#include <array>

#include "crypto/sodium_init.h"

namespace hushlane::crypto {

namespace {

// Arithmetic modulo p = 2^255 - 19 on four 64-bit limbs (little-endian), every value kept
// fully reduced. Only used on public data, so it need not run in constant time.
__extension__ using Wide = unsigned __int128;
using Fe = std::array<std::uint64_t, 4>;

constexpr Fe kP = {0xffffffffffffffedULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL,
                   0x7fffffffffffffffULL};
constexpr Fe kOne = {1, 0, 0, 0};
// d = -121665 / 121666 of the twisted Edwards curve.
constexpr Fe kD = {0x75eb4dca135978a3ULL, 0x00700a4d4141d8abULL, 0x8cc740797779e898ULL,
                   0x52036cee2b6ffe73ULL};

bool less_than(const Fe& a, const Fe& b) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// a - b, ignoring the final borrow.
Fe subtract_raw(const Fe& a, const Fe& b, bool* borrow_out = nullptr) {
  Fe r{};
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const Wide diff = static_cast<Wide>(a[i]) - b[i] - borrow;
    r[i] = static_cast<std::uint64_t>(diff);
    borrow = static_cast<std::uint64_t>(diff >> 64) != 0 ? 1 : 0;
  }
  if (borrow_out != nullptr) *borrow_out = borrow != 0;
  return r;
}

// Adds `small` * 2^0 to a four-limb value; returns the carry out of the top limb.
std::uint64_t add_small(Fe& a, std::uint64_t small) {
  Wide carry = small;
  for (int i = 0; i < 4 && carry != 0; ++i) {
    carry += a[i];
    a[i] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
  return static_cast<std::uint64_t>(carry);
}

// Any value below 2^256 to its representative below p.
Fe reduce(Fe a) {
  const std::uint64_t top = a[3] >> 63;
  a[3] &= 0x7fffffffffffffffULL;
  add_small(a, 19 * top);  // 2^255 = 19 (mod p); the sum stays below 2^255 + 19
  if (!less_than(a, kP)) a = subtract_raw(a, kP);
  return a;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r{};
  Wide carry = 0;
  for (int i = 0; i < 4; ++i) {
    carry += static_cast<Wide>(a[i]) + b[i];
    r[i] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
  // Both inputs are below p, so the sum is below 2^256 and carry is 0.
  return reduce(r);
}

Fe sub(const Fe& a, const Fe& b) {
  bool borrow = false;
  Fe r = subtract_raw(a, b, &borrow);
  if (borrow) {
    Wide carry = 0;
    for (int i = 0; i < 4; ++i) {
      carry += static_cast<Wide>(r[i]) + kP[i];
      r[i] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
  }
  return r;
}

Fe mul(const Fe& a, const Fe& b) {
  std::array<std::uint64_t, 8> t{};
  for (int i = 0; i < 4; ++i) {
    Wide carry = 0;
    for (int j = 0; j < 4; ++j) {
      carry += static_cast<Wide>(a[i]) * b[j] + t[i + j];
      t[i + j] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
    t[i + 4] = static_cast<std::uint64_t>(carry);
  }
  // 2^256 = 38 (mod p): fold the high half into the low half.
  Fe r{};
  Wide carry = 0;
  for (int i = 0; i < 4; ++i) {
    carry += static_cast<Wide>(t[i + 4]) * 38 + t[i];
    r[i] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
  std::uint64_t over = static_cast<std::uint64_t>(carry);
  while (over != 0) over = add_small(r, over * 38);
  return reduce(r);
}

Fe square_times(Fe a, int times) {
  for (int i = 0; i < times; ++i) a = mul(a, a);
  return a;
}

// z^((p-1)/2) = z^(2^254 - 10) = (z^(2^250 - 1))^(2^4) * z^6, with the usual addition chain
// for z^(2^250 - 1): 254 squarings and 13 multiplications.
Fe euler_power(const Fe& z) {
  const Fe z2 = mul(z, z);
  const Fe z9 = mul(square_times(z2, 2), z);
  const Fe z11 = mul(z9, z2);
  const Fe z_5 = mul(mul(z11, z11), z9);  // z^(2^5 - 1)
  const Fe z_10 = mul(square_times(z_5, 5), z_5);
  const Fe z_20 = mul(square_times(z_10, 10), z_10);
  const Fe z_40 = mul(square_times(z_20, 20), z_20);
  const Fe z_50 = mul(square_times(z_40, 10), z_10);
  const Fe z_100 = mul(square_times(z_50, 50), z_50);
  const Fe z_200 = mul(square_times(z_100, 100), z_100);
  const Fe z_250 = mul(square_times(z_200, 50), z_50);
  const Fe z6 = mul(mul(z2, z2), z2);
  return mul(square_times(z_250, 4), z6);
}

Fe from_bytes(const std::uint8_t* bytes) {
  Fe r{};
  for (int i = 0; i < 4; ++i) {
    for (int k = 7; k >= 0; --k) r[i] = (r[i] << 8) | bytes[8 * i + k];
  }
  return r;
}

bool is_zero(const Fe& a) { return a == Fe{}; }

}  // namespace

Status check_ed25519_point(Ed25519PublicView encoded) {
  std::array<std::uint8_t, 32> y_bytes;
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  const bool sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  const Fe y = from_bytes(y_bytes.data());
  if (!less_than(y, kP)) return fail("y coordinate is not below the field prime");
  // x^2 = (y^2 - 1) / (d y^2 + 1); the denominator is never zero on this curve.
  const Fe y2 = mul(y, y);
  const Fe u = sub(y2, kOne);
  const Fe v = add(mul(kD, y2), kOne);
  if (is_zero(u)) {
    if (sign) return fail("x is zero but the sign bit is set");
    return {};
  }
  // u / v is a square exactly when u * v is (Euler's criterion).
  if (euler_power(mul(u, v)) != kOne) {
    return fail("no curve point has this y coordinate");
  }
  return {};
}

bool verify_ed25519(Ed25519PublicView public_key, std::span<const std::uint8_t> message,
                    Ed25519SignatureView signature) {
  ensure_sodium();
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                             public_key.data()) == 0;
}

}  // namespace hushlane::crypto
