/*
 * Converts between bytes and hex text. to_hex always writes lowercase, from_hex accepts either
 * case, and is_lower_hex checks length and lowercase digits without decoding.
 */
#include "hex.h"

namespace hushlane::relay {
namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

Status from_hex(std::string_view text, std::span<std::uint8_t> out) {
  // The length is checked before any byte is written. A non-hex character found midway still
  // fails, but leaves the earlier bytes of out already filled.
  if (text.size() != out.size() * 2) return fail("wrong hex length");
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(text[2 * i]);
    int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("not hex");
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return {};
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace hushlane::relay
