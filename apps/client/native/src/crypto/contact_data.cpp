/*
 * Seals and opens contact records with a symmetric key derived from the identity seed on each
 * call, and checks that opened records are valid UTF-8 text.
 */
#include "crypto/contact_data.h"

#include "crypto/keys.h"
#include "crypto/sealing.h"
#include "crypto/utf8.h"

namespace hushlane::crypto {

Result<std::vector<std::uint8_t>> encrypt_contact_data(const Secret<32>& seed,
                                                       std::string_view plaintext) {
  // The key is derived again on every call and is never kept between calls.
  const Secret<32> key = contact_data_key(seed);
  return encrypt_with_key(
      key.span(), {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
}

Result<std::string> decrypt_contact_data(const Secret<32>& seed,
                                         std::span<const std::uint8_t> blob) {
  const Secret<32> key = contact_data_key(seed);
  auto opened = decrypt_with_key(key.span(), blob);
  if (!opened) return opened.failure();
  // The bytes are checked before being turned into a string, so invalid UTF-8 becomes a failure,
  // not returned text.
  if (auto text = check_utf8(*opened); !text) {
    return fail("invalid UTF-8 in decrypted contact data: " + text.error());
  }
  return std::string(opened->begin(), opened->end());
}

}  // namespace hushlane::crypto
