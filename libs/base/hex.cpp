/*
 * Converts between bytes and hexadecimal text. All three decoders size their output to half the
 * text and pass it to decode_into, which checks the length and every digit and returns the failure
 * text. A failure can come after earlier bytes were already written into the buffer.
 */
#include "base/hex.h"

#include <cstdio>

namespace hushlane {

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string invalid_character(char c, std::size_t position) {
  const auto byte = static_cast<unsigned char>(c);
  std::string shown;
  // Printable ASCII is shown as itself. Any other byte is shown as an escape: 0x0a becomes "\x0a",
  // whose four characters and terminator fit in the eight-byte buffer.
  if (byte >= 0x20 && byte < 0x7f) {
    shown = std::string(1, c);
  } else {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown = escaped;
  }
  return "Invalid character '" + shown + "' at position " + std::to_string(position);
}

// Decodes into `out` (already sized to half the text); the failure text names the problem.
Status decode_into(std::string_view text, std::uint8_t* out) {
  // Rejecting odd lengths first means text[i + 1] is never read past the end.
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    if (high < 0) return fail(invalid_character(text[i], i));
    const int low = digit_value(text[i + 1]);
    if (low < 0) return fail(invalid_character(text[i + 1], i + 1));
    // For example, "A7" gives high 10 and low 7, so the byte is 0xa7.
    out[i / 2] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return {};
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

Result<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 2);
  if (auto decoded = decode_into(text, bytes.data()); !decoded) return decoded.failure();
  return bytes;
}

Status from_hex(std::string_view text, std::span<std::uint8_t> out) {
  // The length is checked before anything is decoded. So a mismatch, odd-length text included,
  // leaves `out` untouched.
  if (text.size() != out.size() * 2) {
    return fail("Expected " + std::to_string(out.size() * 2) + " digits");
  }
  return decode_into(text, out.data());
}

Result<SecretBytes> secret_from_hex(std::string_view text) {
  SecretBytes bytes(text.size() / 2);
  if (auto decoded = decode_into(text, bytes.data()); !decoded) return decoded.failure();
  return bytes;
}

// Uppercase digits fail here even though from_hex accepts them.
bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace hushlane
