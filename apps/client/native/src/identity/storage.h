#pragma once
// The identity files in the data directory, resolved anew for every operation:
//   username.txt        username, UTF-8 as received (read back trimmed; empty = none)
//   identity.verifier   verifier of the identity (read back trimmed)
//   display_name.txt    display name, UTF-8 as received (read back untrimmed)
//   identity.key.enc    key blob of a sealed legacy identity
//   identity.key        32 raw seed bytes of a plain legacy identity
// Every write creates the data directory first and replaces its file in one step;
// username.txt and identity.verifier are replaced together or not at all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "identity/identity.h"

namespace hushlane::identity::storage {

inline constexpr const char* kUsernameFile = "username.txt";
inline constexpr const char* kVerifierFile = "identity.verifier";
inline constexpr const char* kDisplayNameFile = "display_name.txt";
inline constexpr const char* kEncryptedKeyFile = "identity.key.enc";
inline constexpr const char* kPlainKeyFile = "identity.key";

std::filesystem::path data_dir();

// The stored username, trimmed; none when the file is unreadable or blank.
std::optional<std::string> load_username();

// Whether a username is stored the way it was given: non-empty and without surrounding
// whitespace. A username that would read back differently could never unlock again.
bool username_round_trips(std::string_view username);

// Writes username.txt and identity.verifier as one pair. Fails without writing when the
// username would not read back unchanged.
Status save_username_and_verifier(std::string_view username, const Identity& identity);

// Whether identity.verifier names `identity`; failure: the read error's text.
Result<bool> verify_identity(const Identity& identity);

// Content of display_name.txt; none when unreadable.
std::optional<std::string> load_display_name();
Status save_display_name(std::string_view display_name);

// identity.key.enc opened with `password`: "failed to read key file: {err}" or the
// failures of decrypt_key.
Result<Identity> load_identity_encrypted(std::string_view password);
Status save_identity_encrypted(const Identity& identity, std::string_view password);

bool encrypted_identity_exists();
bool plaintext_identity_exists();
// Deletes identity.key.enc, ignoring failure.
void remove_encrypted_identity();

// Seals the plain legacy seed under `password` and deletes identity.key. Failures:
// "failed to read old key: {err}", "old key file has invalid length", the sealing
// failures, "failed to remove old key file: {err}" (the sealed file is written by then).
Result<Identity> migrate_plaintext_identity(std::string_view password);

// Deletes every identity file, ignoring failures.
void clear_all_identity_files();

}  // namespace hushlane::identity::storage
