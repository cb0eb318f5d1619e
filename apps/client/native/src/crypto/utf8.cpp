/*
 * Validates UTF-8 in one pass. ASCII bytes advance by one. Any other byte must be a lead byte,
 * whose table entry gives the sequence width and a narrower range for its second byte, and the
 * bytes after that must be plain continuation bytes. The scan stops at the first error.
 */
#include "crypto/utf8.h"

#include <string>

namespace hushlane::crypto {

namespace {

struct Lead {
  std::size_t width;        // bytes in the whole sequence; 0 = not a lead byte
  std::uint8_t second_min;  // allowed range of the second byte (excludes overlong
  std::uint8_t second_max;  // forms, surrogates and code points past U+10FFFF)
};

Lead classify(std::uint8_t b) {
  if (b >= 0xc2 && b <= 0xdf) return {2, 0x80, 0xbf};
  if (b == 0xe0) return {3, 0xa0, 0xbf};
  if ((b >= 0xe1 && b <= 0xec) || b == 0xee || b == 0xef) return {3, 0x80, 0xbf};
  if (b == 0xed) return {3, 0x80, 0x9f};
  if (b == 0xf0) return {4, 0x90, 0xbf};
  if (b >= 0xf1 && b <= 0xf3) return {4, 0x80, 0xbf};
  if (b == 0xf4) return {4, 0x80, 0x8f};
  // Lone continuation bytes 0x80–0xbf, the overlong leads 0xc0 and 0xc1, and every byte from 0xf5
  // up land here.
  return {0, 0, 0};
}

Failure invalid(std::size_t length, std::size_t index) {
  return fail("invalid utf-8 sequence of " + std::to_string(length) +
              (length == 1 ? " byte" : " bytes") + " from index " + std::to_string(index));
}

Failure incomplete(std::size_t index) {
  return fail("incomplete utf-8 byte sequence from index " + std::to_string(index));
}

}  // namespace

Status check_utf8(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = classify(bytes[i]);
    if (lead.width == 0) return invalid(1, i);
    for (std::size_t j = 1; j < lead.width; ++j) {
      // Only running off the end gives "incomplete"; a wrong byte met before the end is reported
      // as invalid.
      if (i + j >= n) return incomplete(i);
      const std::uint8_t b = bytes[i + j];
      const bool fits =
          j == 1 ? (b >= lead.second_min && b <= lead.second_max) : (b >= 0x80 && b <= 0xbf);
      // j counts the bytes that passed before the bad one: C3 41 at index 5 gives "invalid utf-8
      // sequence of 1 byte from index 5".
      if (!fits) return invalid(j, i);
    }
    i += lead.width;
  }
  return {};
}

Status check_utf8(std::string_view text) {
  return check_utf8(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace hushlane::crypto
