// The identity commands through the registry, on real files in a temporary data directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "bridge/command_registry.h"
#include "identity/commands.h"
#include "identity/credential.h"
#include "identity/crypto_commands.h"
#include "test_support.h"

namespace hushlane::identity {
namespace {

namespace fs = std::filesystem;

// Drives the identity and crypto commands the way the application calls them. Each Installation
// points HUSHLANE_DATA_DIR at a data directory and holds its own IdentityState and registry. A
// test sets up, unlocks, rotates, migrates or resets an identity through one Installation and
// checks the files written. A second Installation on the same directory then shows what survives a
// restart. Errors are compared as exact text, and a wipe observer checks that password arguments
// are zeroed after each command.
constexpr const char* kPassword = "correct horse battery staple";

void write_raw(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

std::string read_raw(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One installation: its data directory, its identity slot and its commands. A new
// Installation on the same directory is a restart of the application.
class Installation {
 public:
  // env_ is declared first, so the variable is set before state_ and registry_ are built and the
  // commands are registered.
  explicit Installation(const fs::path& dir) : env_("HUSHLANE_DATA_DIR", dir.string()) {
    register_identity_commands(registry_, state_);
    crypto::register_crypto_commands(registry_, state_);
  }

  Result<Json> call(std::string_view name, Json args = Json::object()) {
    return registry_.call(name, args);
  }
  // flag suits commands that take no arguments and answer a boolean.
  bool flag(std::string_view name) { return call(name).value().get<bool>(); }
  // A success becomes a marked text holding the answer, so an expected-error comparison fails and
  // shows the answer instead of passing.
  std::string error(std::string_view name, Json args = Json::object()) {
    auto result = call(name, std::move(args));
    return result.ok() ? "(succeeded: " + result->dump() + ")" : result.error();
  }
  // On failure the error text comes back in place of a key, so a comparison shows why.
  std::string public_key() {
    auto info = call("get_identity_info");
    return info.ok() ? (*info)["public_key"].get<std::string>() : info.error();
  }
  IdentityState& state() { return state_; }

 private:
  testing::ScopedEnv env_;
  IdentityState state_;
  bridge::CommandRegistry registry_;
};

// The display name defaults to Alice, which the display_name.txt checks expect.
Json setup_args(const std::string& username, const std::string& password,
                const std::string& display_name = "Alice") {
  return {{"username", username}, {"password", password}, {"displayName", display_name}};
}

class IdentityCommands : public ::testing::Test {
 protected:
  // Derives the peer id straight from name and password, with no files, to compare against what
  // the commands installed.
  std::string derived_key(const std::string& username, const std::string& password) {
    return derive_identity(username, password).value().peer_id();
  }

  testing::TempDir temp_;
  // The data subfolder is not created here, so each test starts from a missing directory.
  fs::path dir_ = temp_ / "data";
};

TEST_F(IdentityCommands, FreshDirectoryThenSetup) {
  Installation app(dir_);
  EXPECT_FALSE(app.flag("has_identity"));
  EXPECT_FALSE(app.flag("has_stored_username"));
  EXPECT_FALSE(app.flag("needs_migration"));
  EXPECT_FALSE(app.flag("is_unlocked"));
  EXPECT_EQ(app.error("get_identity_info"), "No identity loaded");
  EXPECT_TRUE(app.call("reset_identity").ok());  // nothing to remove

  auto setup = app.call("setup_identity", setup_args("alice", kPassword));
  ASSERT_TRUE(setup.ok()) << setup.error();
  EXPECT_TRUE(setup->is_null());
  // username.txt holds the bare name, with no trailing newline.
  EXPECT_EQ(read_raw(dir_ / "username.txt"), "alice");
  // The verifier file holds 64 hex characters fixed by this username and password.
  EXPECT_EQ(read_raw(dir_ / "identity.verifier"),
            "ad3994e2606fabd3b1b1907f08095e2c920ceb0fc42d91aedf690f19744d34d9");
  EXPECT_EQ(read_raw(dir_ / "display_name.txt"), "Alice");
  EXPECT_TRUE(app.flag("has_identity"));
  EXPECT_TRUE(app.flag("has_stored_username"));
  EXPECT_TRUE(app.flag("is_unlocked"));

  auto info = app.call("get_identity_info");
  ASSERT_TRUE(info.ok());
  // The keys come in this order, and the fingerprint is the public key's last six hex characters.
  EXPECT_EQ(info->dump(),
            R"({"public_key":"54de16b22e6190ffb841fc06f5923df22a25789776f5dddbb3bac317dcac3add",)"
            R"("fingerprint":"ac3add","display_name":"Alice"})");

  fs::remove(dir_ / "display_name.txt");
  // Without display_name.txt the info answers null for the name instead of failing;
  // update_display_name writes it again.
  EXPECT_TRUE((*app.call("get_identity_info"))["display_name"].is_null());
  ASSERT_TRUE(app.call("update_display_name", {{"displayName", "Al"}}).ok());
  EXPECT_EQ((*app.call("get_identity_info"))["display_name"], "Al");
}

TEST_F(IdentityCommands, UnlockWithStoredUsername) {
  ASSERT_TRUE(Installation(dir_).call("setup_identity", setup_args("alice", kPassword)).ok());
  // The same key as in FreshDirectoryThenSetup, because the name and password are the same.
  const std::string alice = "54de16b22e6190ffb841fc06f5923df22a25789776f5dddbb3bac317dcac3add";

  Installation app(dir_);
  // A new Installation on existing files still starts locked.
  EXPECT_FALSE(app.flag("is_unlocked"));
  EXPECT_EQ(app.error("unlock_identity", {{"password", "wrong"}}), "Wrong password");
  // The verifier check comes before the username comparison.
  EXPECT_EQ(app.error("unlock_identity", {{"password", "wrong"}, {"username", "mallory"}}),
            "Wrong password");
  EXPECT_FALSE(app.flag("is_unlocked"));

  // A null username counts as absent, and the stored name is used.
  ASSERT_TRUE(app.call("unlock_identity", {{"password", kPassword}, {"username", nullptr}}).ok());
  EXPECT_EQ(app.public_key(), alice);
  ASSERT_TRUE(app.call("unlock_identity", {{"password", kPassword}, {"username", "alice"}}).ok());
  EXPECT_EQ(app.public_key(), alice);
}

TEST_F(IdentityCommands, UnlockFailuresOfTheStoredPair) {
  ASSERT_TRUE(Installation(dir_).call("setup_identity", setup_args("alice", kPassword)).ok());
  Installation app(dir_);
  // A verifier that fits "alice" beside a stored "bob": the identity is right, the name not.
  write_raw(dir_ / "username.txt", "bob");
  // The password fits the verifier, so the failure comes from comparing the name afterwards.
  EXPECT_EQ(app.error("unlock_identity", {{"password", kPassword}, {"username", "alice"}}),
            "Wrong username");
  fs::remove(dir_ / "identity.verifier");
  // Without the verifier the error is the system's text for the missing file.
  EXPECT_EQ(app.error("unlock_identity", {{"password", kPassword}}), "No such file or directory");
  fs::remove(dir_ / "username.txt");
  // With neither file left, there is no identity at all.
  EXPECT_EQ(app.error("unlock_identity", {{"password", kPassword}}), "No identity found");
  EXPECT_FALSE(app.flag("is_unlocked"));
}

TEST_F(IdentityCommands, RotationSignsTheNewKeyAndMovesTheCredentials) {
  Installation app(dir_);
  // Rotation requires an unlocked identity, and this check runs before any password check.
  EXPECT_EQ(app.error("rotate_identity", {{"currentPassword", kPassword},
                                          {"newUsername", "bob"},
                                          {"newPassword", "new secret"}}),
            "Not unlocked");
  ASSERT_TRUE(app.call("setup_identity", setup_args("alice", kPassword)).ok());
  const std::string old_key = app.public_key();

  EXPECT_EQ(app.error("rotate_identity", {{"currentPassword", "wrong"},
                                          {"newUsername", "bob"},
                                          {"newPassword", "new secret"}}),
            "Wrong password");
  // A wrong current password leaves the installed key in place.
  EXPECT_EQ(app.public_key(), old_key);

  auto rotated = app.call(
      "rotate_identity",
      {{"currentPassword", kPassword}, {"newUsername", "bob"}, {"newPassword", "new secret"}});
  ASSERT_TRUE(rotated.ok()) << rotated.error();
  std::vector<std::string> keys;
  // The answer's keys are checked in their order: old key, new key, signature.
  for (const auto& item : rotated->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"old_public_key", "new_public_key", "signature"}));
  const std::string new_key = (*rotated)["new_public_key"];
  EXPECT_EQ((*rotated)["old_public_key"], old_key);
  // The new key is the one derived from the new name and password alone.
  EXPECT_EQ(new_key, derived_key("bob", "new secret"));
  EXPECT_EQ(app.public_key(), new_key);
  EXPECT_EQ(read_raw(dir_ / "username.txt"), "bob");
  EXPECT_EQ(read_raw(dir_ / "display_name.txt"), "Alice");  // untouched

  // Peers check the announcement with the old key as signer, under the rotation context only.
  const Json rotation_args = {{"oldPublicKeyHex", old_key},
                              {"newPublicKeyHex", new_key},
                              {"signatureHex", (*rotated)["signature"]},
                              {"sigv", 2}};
  auto verified = app.call("verify_key_rotation", rotation_args);
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_TRUE(verified->get<bool>());
  Json bare_form = rotation_args;
  bare_form.erase("sigv");
  // Without sigv the same signature does not verify, so the version selects what was signed.
  EXPECT_FALSE(app.call("verify_key_rotation", bare_form)->get<bool>());
  auto as_key_exchange = app.call("verify_key_exchange", {{"senderEd25519PubHex", old_key},
                                                          {"x25519PublicHex", new_key},
                                                          {"signatureHex", (*rotated)["signature"]},
                                                          {"sigv", 2}});
  // Presented as a key exchange, the rotation signature is rejected.
  EXPECT_FALSE(as_key_exchange->get<bool>());

  Installation restarted(dir_);
  // After a restart the old password fails even with the old name, while the new password alone
  // unlocks with the stored name bob.
  EXPECT_EQ(restarted.error("unlock_identity", {{"password", kPassword}}), "Wrong password");
  EXPECT_EQ(restarted.error("unlock_identity", {{"password", kPassword}, {"username", "alice"}}),
            "Wrong password");
  ASSERT_TRUE(restarted.call("unlock_identity", {{"password", "new secret"}}).ok());
  EXPECT_EQ(restarted.public_key(), new_key);
}

TEST_F(IdentityCommands, RotationWithoutStoredCredentials) {
  Installation app(dir_);
  ASSERT_TRUE(app.call("setup_identity", setup_args("alice", kPassword)).ok());
  fs::remove(dir_ / "username.txt");
  EXPECT_EQ(
      app.error("rotate_identity",
                {{"currentPassword", kPassword}, {"newUsername", "bob"}, {"newPassword", "x"}}),
      "No identity to rotate");
  // The identity already in memory stays unlocked after the refusal.
  EXPECT_TRUE(app.flag("is_unlocked"));
}

TEST_F(IdentityCommands, PlainLegacyIdentityIsMigrated) {
  fs::create_directories(dir_);
  std::string seed(32, '\0');
  // i runs from 0 to 31, so the seed is the bytes 0x80 through 0x9f.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<char>(0x80 + i);
  write_raw(dir_ / "identity.key", seed);
  // The expected key is computed from the seed directly, independent of the commands.
  const std::string expected = to_hex(
      Identity::from_secret_bytes(
          std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(seed.data()), 32))
          .verifying_key());

  Installation app(dir_);
  EXPECT_TRUE(app.flag("has_identity"));
  EXPECT_TRUE(app.flag("needs_migration"));
  // A username that derives another identity is not adopted.
  ASSERT_TRUE(app.call("migrate_identity", {{"password", "pw"}, {"username", "carol"}}).ok());
  EXPECT_EQ(app.public_key(), expected);
  // The plain identity.key is replaced by a sealed identity.key.enc of 76 bytes, and no username
  // is stored.
  EXPECT_FALSE(fs::exists(dir_ / "identity.key"));
  EXPECT_EQ(fs::file_size(dir_ / "identity.key.enc"), 76u);
  EXPECT_FALSE(fs::exists(dir_ / "username.txt"));
  EXPECT_FALSE(app.flag("needs_migration"));
  EXPECT_TRUE(app.flag("has_identity"));

  // From now on a sealed legacy identity, unlocked by its password alone.
  Installation restarted(dir_);
  // The sealed file answers its own error text, not the "Wrong password" of the derived path; the
  // password's case matters.
  EXPECT_EQ(restarted.error("unlock_identity", {{"password", "PW"}}),
            "wrong password or corrupted key file");
  ASSERT_TRUE(restarted.call("unlock_identity", {{"password", "pw"}}).ok());
  EXPECT_EQ(restarted.public_key(), expected);
}

TEST_F(IdentityCommands, MigrationRefusesAWrongLengthKey) {
  fs::create_directories(dir_);
  // 31 bytes, one short of the 32-byte seed used above.
  write_raw(dir_ / "identity.key", std::string(31, 'k'));
  Installation app(dir_);
  EXPECT_TRUE(app.flag("needs_migration"));
  EXPECT_EQ(app.error("migrate_identity", {{"password", "pw"}}), "old key file has invalid length");
  // The refused migration writes no sealed file and keeps the old one, leaving the identity
  // locked.
  EXPECT_FALSE(fs::exists(dir_ / "identity.key.enc"));
  EXPECT_TRUE(fs::exists(dir_ / "identity.key"));
  EXPECT_FALSE(app.flag("is_unlocked"));
  fs::remove(dir_ / "identity.key");
  // Once the file is gone, the read error carries the system text.
  EXPECT_EQ(app.error("migrate_identity", {{"password", "pw"}}),
            "failed to read old key: No such file or directory");
}

TEST_F(IdentityCommands, LegacyIdentityMatchingTheUsernameBecomesDerived) {
  // A key blob sealing exactly the seed that "alice" derives.
  fs::create_directories(dir_);
  auto alice = derive_identity("alice", kPassword).value();
  auto blob = encrypt_key(alice.seed(), kPassword).value();
  write_raw(dir_ / "identity.key.enc", std::string(blob.begin(), blob.end()));

  Installation app(dir_);
  // A sealed file is not treated as needing migration, and no username is stored yet.
  EXPECT_FALSE(app.flag("needs_migration"));
  EXPECT_FALSE(app.flag("has_stored_username"));
  ASSERT_TRUE(app.call("unlock_identity", {{"password", kPassword}, {"username", "alice"}}).ok());
  EXPECT_EQ(app.public_key(), alice.peer_id());
  // Unlocking with a name that derives the same seed converts it: username and verifier are
  // written and the sealed file is removed.
  EXPECT_EQ(read_raw(dir_ / "username.txt"), "alice");
  EXPECT_EQ(read_raw(dir_ / "identity.verifier"), alice.verifier());
  EXPECT_FALSE(fs::exists(dir_ / "identity.key.enc"));
}

TEST_F(IdentityCommands, FailedCommandsKeepTheInstalledIdentity) {
  Installation app(dir_);
  ASSERT_TRUE(app.call("setup_identity", setup_args("alice", kPassword)).ok());
  const std::string alice = app.public_key();

  // A username that would not read back unchanged is refused before anything is written.
  EXPECT_EQ(app.error("setup_identity", setup_args(" bob", "pw")),
            "username must not be empty or start or end with whitespace");
  EXPECT_EQ(read_raw(dir_ / "username.txt"), "alice");

  // The data directory cannot be written.
  write_raw(temp_ / "blocker", "x");
  {
    testing::ScopedEnv blocked("HUSHLANE_DATA_DIR", (temp_ / "blocker" / "data").string());
    EXPECT_EQ(app.error("setup_identity", setup_args("bob", "pw")), "Not a directory");
    EXPECT_EQ(app.error("update_display_name", {{"displayName", "B"}}), "Not a directory");
  }
  // After the variable goes back, even a failed unlock leaves alice installed.
  EXPECT_EQ(app.error("unlock_identity", {{"password", "wrong"}}), "Wrong password");
  EXPECT_EQ(app.public_key(), alice);
}

TEST_F(IdentityCommands, ResetErasesFilesAndIdentity) {
  Installation app(dir_);
  ASSERT_TRUE(app.call("setup_identity", setup_args("alice", kPassword)).ok());
  // A leftover plain key is removed by the reset as well, leaving the directory empty.
  write_raw(dir_ / "identity.key", std::string(32, 'k'));
  ASSERT_TRUE(app.call("reset_identity").ok());
  EXPECT_FALSE(app.flag("is_unlocked"));
  EXPECT_FALSE(app.flag("has_identity"));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(IdentityCommands, PoisonedLockIsReported) {
  Installation app(dir_);
  try {
    auto lock = app.state().lock();
    // The lock guard is destroyed while the exception unwinds, and the state then reports its lock
    // as poisoned.
    throw std::runtime_error("a task failed while holding the identity");
  } catch (const std::runtime_error&) {
  }
  for (const char* command :
       {"is_unlocked", "get_identity_info", "reset_identity", "get_x25519_public_key",
        "sign_key_exchange", "sign_relay_challenge", "sign_link_proof"}) {
    // Each of these commands reports the poisoned lock instead of running.
    EXPECT_EQ(app.error(command), "poisoned lock: another task failed inside") << command;
  }
  // rotate_identity is given all its arguments, because arguments are checked before the body
  // would take the lock.
  EXPECT_EQ(app.error("rotate_identity",
                      {{"currentPassword", "a"}, {"newUsername", "b"}, {"newPassword", "c"}}),
            "poisoned lock: another task failed inside");
}

TEST_F(IdentityCommands, ArgumentsAreCheckedBeforeTheBody) {
  Installation app(dir_);
  EXPECT_EQ(app.error("setup_identity", {{"username", "alice"}, {"password", "pw"}}),
            bridge::argument_error("setup_identity", "displayName", "missing required key"));
  EXPECT_EQ(app.error("unlock_identity", {{"password", "pw"}, {"username", 5}}),
            bridge::argument_error("unlock_identity", "username", "expected a string"));
  // With the arguments refused, dir_ was never created, so no body ran.
  EXPECT_FALSE(fs::exists(dir_));
}

// What the wipe observer saw: each password argument's buffer after its command.
std::vector<std::string> wiped_buffers;

// Copies each wiped buffer so it can be checked after the command returns.
void record_wiped(std::string_view wiped) { wiped_buffers.emplace_back(wiped); }

TEST_F(IdentityCommands, PasswordArgumentsAreWipedOnSuccessAndFailure) {
  Installation app(dir_);
  set_password_wipe_observer(record_wiped);
  const std::string other = "a different long passphrase";
  struct Case {
    const char* command;
    Json args;
    std::vector<std::size_t> password_sizes;  // the buffers it must have zeroed, ascending
  };
  // The cases run in order on one installation. The failed migration and unlock come before or
  // around setup, the good unlock needs alice, and the rotation to bob leaves the key checked at
  // the end.
  const std::vector<Case> cases = {
      {"migrate_identity", {{"password", other}}, {other.size()}},  // fails: nothing to migrate
      {"setup_identity", setup_args("alice", kPassword), {std::strlen(kPassword)}},
      {"unlock_identity", {{"password", other}}, {other.size()}},  // fails: wrong password
      {"unlock_identity", {{"password", kPassword}}, {std::strlen(kPassword)}},
      {"rotate_identity",
       {{"currentPassword", kPassword}, {"newUsername", "bob"}, {"newPassword", other}},
       {other.size(), std::strlen(kPassword)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    wiped_buffers.clear();
    (void)app.call(c.command, c.args);
    std::vector<std::size_t> sizes;
    for (const std::string& wiped : wiped_buffers) {
      sizes.push_back(wiped.size());
      // Every byte of each recorded buffer must be zero.
      EXPECT_EQ(wiped.find_first_not_of('\0'), std::string::npos);
    }
    // Sorting means only the sizes are compared, not the order in which rotation wipes its two
    // buffers.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, c.password_sizes);
  }
  EXPECT_EQ(app.public_key(), derived_key("bob", other));  // the commands really ran
  // Clears the global observer so that later tests record nothing into wiped_buffers.
  set_password_wipe_observer(nullptr);
}

}  // namespace
}  // namespace hushlane::identity
