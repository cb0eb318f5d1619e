#pragma once
// The contact record: the plaintext sealed into contacts.encrypted_data under the
// contact-data key of the unlocked identity. Serialised as compact JSON with exactly the
// keys direction, display_name, peer_id, status, in this order.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/secret.h"

namespace hushlane::db {

struct ContactRecord {
  std::string direction;
  std::string display_name;
  std::string peer_id;
  std::string status;
};

// The compact JSON text of the record.
std::string contact_record_json(const ContactRecord& record);

// The sealed record; the sealing failure text as it is.
Result<std::vector<std::uint8_t>> seal_contact_record(const Secret<32>& seed,
                                                      const ContactRecord& record);

// Opens a sealed record. A member that is missing or not a string reads as empty.
// Failures: "Failed to decrypt contact: {e}", "Invalid contact JSON: {e}".
Result<ContactRecord> open_contact_record(const Secret<32>& seed,
                                          std::span<const std::uint8_t> sealed);

}  // namespace hushlane::db
