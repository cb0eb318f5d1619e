#pragma once
// Sealing of contact records stored in the database, under the contact-data key derived
// from the identity seed (HKDF-SHA256, info "hushlane-contact-encryption-v1").

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"

namespace hushlane::crypto {

// Sealed blob of the UTF-8 text under the contact-data key; "encrypt failed: {err}".
Result<std::vector<std::uint8_t>> encrypt_contact_data(const Secret<32>& seed,
                                                       std::string_view plaintext);

// The opened text; the failures of decrypt_with_key, or
// "invalid UTF-8 in decrypted contact data: {err}".
Result<std::string> decrypt_contact_data(const Secret<32>& seed,
                                         std::span<const std::uint8_t> blob);

}  // namespace hushlane::crypto
