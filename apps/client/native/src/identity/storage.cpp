/*
 * Maps each identity file to its operations in the data directory, which is looked up again on
 * every call. Reads of username.txt and identity.verifier settle any interrupted pair write first,
 * so they see both old files or both new ones. Single files are written with write_file_atomic
 * after ensure_directory. decrypt_key and encrypt_key handle the sealed key. Migration seals the
 * raw legacy seed before it deletes the raw file.
 */
#include "identity/storage.h"

#include "crypto/utf8.h"
#include "files/data_dir.h"
#include "identity/credential.h"
#include "identity/files.h"
#include "identity/text.h"

namespace hushlane::identity::storage {

namespace {

namespace fs = std::filesystem;

fs::path file_in_data_dir(const char* name) { return data_dir() / name; }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  // The span views the text's own bytes and is valid only while the text lives; each caller uses
  // it in a write that completes before returning.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A crash in the middle of a pair write is resolved before the pair is looked at.
void settle_username_and_verifier() { settle_file_pair(data_dir(), kUsernameFile, kVerifierFile); }

// The file as text; none when unreadable or not UTF-8.
std::optional<std::string> read_text(const fs::path& file) {
  auto bytes = read_file(file);
  // Bytes that are not valid UTF-8 count as absent, the same as a failed read.
  if (!bytes || !crypto::check_utf8(*bytes)) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

Status write_in_data_dir(const char* name, std::span<const std::uint8_t> bytes) {
  const fs::path dir = data_dir();
  if (auto created = ensure_directory(dir); !created) return created;
  return write_file_atomic(dir / name, bytes);
}

}  // namespace

fs::path data_dir() { return files::data_dir(); }

std::optional<std::string> load_username() {
  settle_username_and_verifier();
  auto text = read_text(file_in_data_dir(kUsernameFile));
  if (!text) return std::nullopt;
  // Example: a file holding "  alice\n" reads back as "alice"; a file holding only whitespace
  // counts as no username.
  const std::string_view trimmed = trim_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool username_round_trips(std::string_view username) {
  // Example: "alice" passes; " alice" fails because trimming changes it; "" fails.
  return !username.empty() && trim_whitespace(username) == username;
}

Status save_username_and_verifier(std::string_view username, const Identity& identity) {
  if (!username_round_trips(username)) {
    return fail("username must not be empty or start or end with whitespace");
  }
  const fs::path dir = data_dir();
  if (auto created = ensure_directory(dir); !created) return created;
  // The verifier is a SHA-256 of the public key, not of any secret part.
  const std::string verifier = identity.verifier();
  // The username file is first in the pair, so its pending rename is the commit.
  return write_file_pair(dir, {kUsernameFile, bytes_of(username)},
                         {kVerifierFile, bytes_of(verifier)});
}

Result<bool> verify_identity(const Identity& identity) {
  settle_username_and_verifier();
  auto stored = read_file(file_in_data_dir(kVerifierFile));
  // A missing verifier file is a failure, not a false result.
  if (!stored) return stored.failure();
  return verifier_matches(
      identity, std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
}

std::optional<std::string> load_display_name() {
  return read_text(file_in_data_dir(kDisplayNameFile));
}

Status save_display_name(std::string_view display_name) {
  return write_in_data_dir(kDisplayNameFile, bytes_of(display_name));
}

Result<Identity> load_identity_encrypted(std::string_view password) {
  auto blob = read_file(file_in_data_dir(kEncryptedKeyFile));
  if (!blob) return fail("failed to read key file: " + blob.error());
  auto seed = decrypt_key(*blob, password);
  if (!seed) return seed.failure();
  return Identity::from_secret_bytes(seed->span());
}

Status save_identity_encrypted(const Identity& identity, std::string_view password) {
  const fs::path dir = data_dir();
  if (auto created = ensure_directory(dir); !created) return created;
  auto blob = encrypt_key(identity.seed(), password);
  if (!blob) return blob.failure();
  return write_file_atomic(dir / kEncryptedKeyFile, *blob);
}

bool encrypted_identity_exists() { return file_exists(file_in_data_dir(kEncryptedKeyFile)); }

bool plaintext_identity_exists() { return file_exists(file_in_data_dir(kPlainKeyFile)); }

void remove_encrypted_identity() { (void)remove_file(file_in_data_dir(kEncryptedKeyFile)); }

Result<Identity> migrate_plaintext_identity(std::string_view password) {
  const fs::path plain = file_in_data_dir(kPlainKeyFile);
  auto seed = read_file(plain);
  if (!seed) return fail("failed to read old key: " + seed.error());
  // The raw seed must be exactly 32 bytes, because the span below takes that size as fixed.
  if (seed->size() != Seed::size()) return fail("old key file has invalid length");
  Identity identity =
      Identity::from_secret_bytes(std::span<const std::uint8_t, 32>(seed->data(), 32));
  // The sealed file is written before the plain one is removed, so a failure at either step leaves
  // at least one copy of the seed on disk.
  if (auto saved = save_identity_encrypted(identity, password); !saved) return saved.failure();
  if (auto removed = remove_file(plain); !removed) {
    return fail("failed to remove old key file: " + removed.error());
  }
  return identity;
}

void clear_all_identity_files() {
  const fs::path dir = data_dir();
  // Pending halves of an interrupted pair write go first, second file before first.
  for (const char* name : {kVerifierFile, kUsernameFile}) {
    (void)remove_file(dir / pending_name(name));
  }
  for (const char* name :
       {kUsernameFile, kVerifierFile, kEncryptedKeyFile, kPlainKeyFile, kDisplayNameFile}) {
    (void)remove_file(dir / name);
  }
}

}  // namespace hushlane::identity::storage
