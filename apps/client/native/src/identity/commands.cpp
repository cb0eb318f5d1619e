/*
 * Registers the identity commands on the bridge and implements them over storage and the shared
 * IdentityState. Commands that take passwords hold them in a WipedOnExit, so the argument string
 * is wiped when the handler returns; set_password_wipe_observer lets a test look at each wiped
 * buffer. setup, unlock and migrate first derive or load an identity and take the state lock only
 * in install, to place it; rotate holds the lock for its whole run. Three stored forms are
 * handled: a stored username with its verifier, an encrypted key blob, and a plaintext identity
 * awaiting migration.
 */
#include "identity/commands.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "base/hex.h"
#include "base/secret.h"
#include "base/signing_context.h"
#include "identity/credential.h"
#include "identity/storage.h"

namespace hushlane::identity {

namespace {

// It is atomic, so storing the observer and loading it in a destructor need no lock.
std::atomic<PasswordWipeObserver> wipe_observer{nullptr};

// Zeroes a password argument when the command ends, whichever way it ends.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& text) : text_(text) {}
  // Being a destructor, it also runs during stack unwinding, so a command that leaves by exception
  // still wipes its password.
  ~WipedOnExit() {
    wipe(text_);
    if (auto observer = wipe_observer.load()) observer(text_);
  }
  // Copying is deleted because a copy would wipe the same string again and call the observer a
  // second time.
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::string& text_;
};

// Takes the lock, drops (and so wipes) the identity held so far and holds `identity`.
Result<Json> install(IdentityState& state, Identity identity) {
  auto lock = state.lock();
  if (!lock) return lock.failure();
  std::optional<Identity>& slot = **lock;
  slot.emplace(std::move(identity));
  return Json(nullptr);
}

// After a legacy identity opened with its password: when a username was also given and
// derives the very same identity, the identity becomes a derived one (username and
// verifier written, the key blob removed). Otherwise nothing is written.
Status adopt_username_if_same(const std::optional<std::string>& username, std::string_view password,
                              const Identity& loaded) {
  // A username for which storage::username_round_trips is false skips adoption with success,
  // leaving the legacy blob in place.
  if (!username || !storage::username_round_trips(*username)) return {};
  auto candidate = derive_identity(*username, password);
  if (!candidate) return candidate.failure();
  // A different key means this username did not produce the loaded identity; that is not an error,
  // and nothing is written.
  if (candidate->verifying_key() != loaded.verifying_key()) return {};
  // The username and verifier are written before the blob is removed, so if that save fails the
  // legacy blob is still there to unlock with.
  if (auto saved = storage::save_username_and_verifier(*username, *candidate); !saved) {
    return saved;
  }
  storage::remove_encrypted_identity();
  return {};
}

Result<Json> setup_identity(IdentityState& state, const std::string& username,
                            const std::string& password, const std::string& display_name) {
  // Derivation runs before any write, so an Argon2 failure leaves storage untouched. A
  // display-name failure comes after the verifier was written, leaving it saved with no identity
  // installed.
  auto identity = derive_identity(username, password);
  if (!identity) return identity.failure();
  if (auto saved = storage::save_username_and_verifier(username, *identity); !saved) {
    return saved.failure();
  }
  if (auto saved = storage::save_display_name(display_name); !saved) return saved.failure();
  return install(state, std::move(identity).value());
}

Result<Json> unlock_identity(IdentityState& state, const std::string& password,
                             const std::optional<std::string>& username) {
  if (auto stored = storage::load_username()) {
    // An explicitly given username is used for derivation; otherwise the stored one is used.
    const std::string& name = username ? *username : *stored;
    auto candidate = derive_identity(name, password);
    if (!candidate) return candidate.failure();
    auto matches = storage::verify_identity(*candidate);
    if (!matches) return matches.failure();
    // The password is judged before the name. A given name that differs from the stored one
    // derives a different key, which the verifier refuses, so it reads as "Wrong password"; "Wrong
    // username" appears only when that name still yields a key the verifier accepts.
    if (!*matches) return fail("Wrong password");
    if (username && *username != *stored) return fail("Wrong username");
    return install(state, std::move(candidate).value());
  }
  // With no stored username, the legacy encrypted blob is tried; it opens with the password alone,
  // and an accompanying username can convert it into a derived identity.
  if (storage::encrypted_identity_exists()) {
    auto loaded = storage::load_identity_encrypted(password);
    if (!loaded) return loaded.failure();
    if (auto adopted = adopt_username_if_same(username, password, *loaded); !adopted) {
      return adopted.failure();
    }
    return install(state, std::move(loaded).value());
  }
  // Neither a username nor a blob is present; a plaintext identity is handled by migrate_identity,
  // not here.
  return fail("No identity found");
}

Result<Json> migrate_identity(IdentityState& state, const std::string& password,
                              const std::optional<std::string>& username) {
  auto migrated = storage::migrate_plaintext_identity(password);
  if (!migrated) return migrated.failure();
  if (auto adopted = adopt_username_if_same(username, password, *migrated); !adopted) {
    return adopted.failure();
  }
  return install(state, std::move(migrated).value());
}

Result<Json> rotate_identity(IdentityState& state, const std::string& current_password,
                             const std::string& new_username, const std::string& new_password) {
  // The lock is held through both derivations and the writes.
  auto lock = state.lock();
  if (!lock) return lock.failure();
  std::optional<Identity>& slot = **lock;
  // Rotation signs with the held identity, so an unlocked one is required.
  if (!slot) return fail("Not unlocked");
  const Identity& held = *slot;

  if (auto stored = storage::load_username()) {
    auto check = derive_identity(*stored, current_password);
    if (!check) return check.failure();
    // The freshly derived key is compared with the held key, so the password check does not rest
    // on the verifier file.
    if (check->verifying_key() != held.verifying_key()) return fail("Wrong password");
  } else if (storage::encrypted_identity_exists()) {
    // Only the password is checked here; the opened identity is not compared.
    auto opened = storage::load_identity_encrypted(current_password);
    if (!opened) return opened.failure();
  } else {
    return fail("No identity to rotate");
  }

  auto fresh = derive_identity(new_username, new_password);
  if (!fresh) return fresh.failure();
  // The held, old key signs the new verifying key under kKeyRotation, which is what
  // verify_key_rotation checks, with the old key as signer.
  const Signature signature =
      held.sign(signed_bytes(SigningPurpose::kKeyRotation, fresh->verifying_key()));
  // The signature exists before any write. The new username and verifier then replace the old
  // ones, and any legacy blob is removed.
  if (auto saved = storage::save_username_and_verifier(new_username, *fresh); !saved) {
    return saved.failure();
  }
  storage::remove_encrypted_identity();

  Json result = Json::object();
  result["old_public_key"] = held.peer_id();
  result["new_public_key"] = fresh->peer_id();
  result["signature"] = to_hex(signature);
  // The answer fields are read from `held` first, because emplace destroys it; the held identity
  // changes only after storage succeeded.
  slot.emplace(std::move(fresh).value());
  return result;
}

Result<Json> get_identity_info(IdentityState& state) {
  auto lock = state.lock();
  if (!lock) return lock.failure();
  const std::optional<Identity>& slot = **lock;
  if (!slot) return fail("No identity loaded");
  const Identity& held = *slot;
  Json info = Json::object();
  info["public_key"] = held.peer_id();
  info["fingerprint"] = held.fingerprint();
  // The display name is read from storage while the lock is still held; a missing one answers
  // null.
  const auto display_name = storage::load_display_name();
  info["display_name"] = display_name ? Json(*display_name) : Json(nullptr);
  return info;
}

}  // namespace

void set_password_wipe_observer(PasswordWipeObserver observer) { wipe_observer.store(observer); }

void register_identity_commands(bridge::CommandRegistry& registry, IdentityState& state) {
  registry.add("has_identity", {}, []() -> Result<Json> {
    // True when any of the three stored forms exists.
    return Json(storage::load_username().has_value() || storage::encrypted_identity_exists() ||
                storage::plaintext_identity_exists());
  });
  registry.add("has_stored_username", {},
               []() -> Result<Json> { return Json(storage::load_username().has_value()); });
  registry.add("needs_migration", {}, []() -> Result<Json> {
    // Migration is offered only when a plaintext identity is the only form present.
    return Json(storage::plaintext_identity_exists() && !storage::encrypted_identity_exists() &&
                !storage::load_username().has_value());
  });
  registry.add("is_unlocked", {}, [&state]() -> Result<Json> {
    auto lock = state.lock();
    if (!lock) return lock.failure();
    return Json((**lock).has_value());
  });
  registry.add("setup_identity", {"username", "password", "displayName"},
               [&state](std::string username, std::string password,
                        std::string display_name) -> Result<Json> {
                 // The guard is declared before the call, so the password stays readable
                 // throughout the command and is wiped after the result is built.
                 WipedOnExit wiped(password);
                 return setup_identity(state, username, password, display_name);
               });
  registry.add("unlock_identity", {"password", "username"},
               [&state](std::string password, std::optional<std::string> username) {
                 WipedOnExit wiped(password);
                 return unlock_identity(state, password, username);
               });
  registry.add("migrate_identity", {"password", "username"},
               [&state](std::string password, std::optional<std::string> username) {
                 WipedOnExit wiped(password);
                 return migrate_identity(state, password, username);
               });
  registry.add(
      "rotate_identity", {"currentPassword", "newUsername", "newPassword"},
      [&state](std::string current_password, std::string new_username, std::string new_password) {
        // Two guards are destroyed in reverse order: the new password is wiped first, then the
        // current one.
        WipedOnExit wiped_current(current_password);
        WipedOnExit wiped_new(new_password);
        return rotate_identity(state, current_password, new_username, new_password);
      });
  registry.add("get_identity_info", {}, [&state]() { return get_identity_info(state); });
  registry.add("update_display_name", {"displayName"},
               [](std::string display_name) -> Result<Json> {
                 if (auto saved = storage::save_display_name(display_name); !saved) {
                   return saved.failure();
                 }
                 return Json(nullptr);
               });
  registry.add("reset_identity", {}, [&state]() -> Result<Json> {
    // The files are cleared before the lock is taken; if taking the lock fails, the files are
    // already gone while the identity stays held.
    storage::clear_all_identity_files();
    auto lock = state.lock();
    if (!lock) return lock.failure();
    (**lock).reset();
    return Json(nullptr);
  });
}

}  // namespace hushlane::identity
