/*
 * Builds the byte string a link proof signs from its fields, in a fixed order, each
 * length-prefixed so different field sets never concatenate to the same bytes. It also checks
 * fingerprint texts before they go in.
 */
#include "crypto/link_proof.h"

#include <span>

namespace hushlane::crypto {

namespace {

// The length goes out as four big-endian bytes, high byte first: a 300-byte field is prefixed 00
// 00 01 2C.
void append_field(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> field) {
  const auto size = static_cast<std::uint32_t>(field.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  out.insert(out.end(), field.begin(), field.end());
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Status check_fingerprint_text(std::string_view text) {
  if (text.empty()) return fail("fingerprint must not be empty");
  if (text.size() > kMaxFingerprintText) return fail("fingerprint is too long");
  for (const char c : text) {
    // Every byte from 0x80 up fails whether char is signed or unsigned here, as do control
    // characters and DEL.
    if (c < 0x20 || c > 0x7e) return fail("fingerprint must be printable ASCII");
  }
  return {};
}

std::vector<std::uint8_t> link_proof_content(const LinkProofFields& fields) {
  std::vector<std::uint8_t> out;
  // Six 4-byte prefixes, four 32-byte fields and the two texts: exactly the final size, so
  // appending never reallocates.
  out.reserve(4 * 6 + 4 * 32 + fields.signer_local_fingerprint.size() +
              fields.signer_remote_fingerprint.size());
  append_field(out, fields.signer);
  append_field(out, fields.verifier);
  append_field(out, fields.verifier_nonce);
  append_field(out, fields.signer_nonce);
  append_field(out, bytes_of(fields.signer_local_fingerprint));
  append_field(out, bytes_of(fields.signer_remote_fingerprint));
  return out;
}

}  // namespace hushlane::crypto
