/*
 * Converts a ContactRecord to and from its compact JSON text, and seals or opens that text with
 * the crypto contact-data functions under a 32-byte seed. The plaintext copies are wiped once
 * sealing or parsing is done with them.
 */
#include "db/contact_record.h"

#include "base/json.h"
#include "crypto/contact_data.h"

namespace hushlane::db {

namespace {

// A missing key or a non-string value gives an empty string, so an opened record fails on shape
// only when it is not an object.
std::string string_member(const Json& record, const char* key) {
  auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string contact_record_json(const ContactRecord& record) {
  Json json = Json::object();
  json["direction"] = record.direction;
  json["display_name"] = record.display_name;
  json["peer_id"] = record.peer_id;
  json["status"] = record.status;
  return json.dump();
}

Result<std::vector<std::uint8_t>> seal_contact_record(const Secret<32>& seed,
                                                      const ContactRecord& record) {
  std::string plaintext = contact_record_json(record);
  auto sealed = crypto::encrypt_contact_data(seed, plaintext);
  // The wipe runs whether or not sealing succeeded, since the result is only returned afterwards.
  wipe(plaintext);
  return sealed;
}

Result<ContactRecord> open_contact_record(const Secret<32>& seed,
                                          std::span<const std::uint8_t> sealed) {
  auto opened = crypto::decrypt_contact_data(seed, sealed);
  if (!opened) return fail("Failed to decrypt contact: " + opened.error());
  Json json;
  try {
    json = Json::parse(*opened);
  } catch (const Json::exception& e) {
    // The parse-failure path wipes too, because its early return skips the wipe below.
    wipe(opened.value());
    return fail(std::string("Invalid contact JSON: ") + e.what());
  }
  wipe(opened.value());
  if (!json.is_object()) return fail("Invalid contact JSON: expected an object");
  ContactRecord record;
  record.direction = string_member(json, "direction");
  record.display_name = string_member(json, "display_name");
  record.peer_id = string_member(json, "peer_id");
  record.status = string_member(json, "status");
  return record;
}

}  // namespace hushlane::db
