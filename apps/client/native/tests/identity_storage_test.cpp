// The identity files: how they are read back, and the paired write of username.txt and
// identity.verifier across an interruption at any step.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

#include "identity/files.h"
#include "identity/storage.h"
#include "test_support.h"

namespace hushlane::identity {
namespace {

namespace fs = std::filesystem;

// Opens the file binary and truncating, so the content lands byte for byte with no newline
// translation; the temporary stream is closed at the end of the statement, so a read that follows
// sees the whole content.
void write_raw(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

// Reads the whole file byte for byte. A missing file gives an empty string, because the failed
// stream's iterator is already at its end.
std::string read_raw(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fills all 32 seed bytes with one value, so different fills give different identities: the tests
// use 1 for the old or saved one and 2 for another.
Identity identity_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return Identity::from_secret_bytes(seed);
}

// Members are built in declaration order: `dir_` needs `temp_`, and `env_` needs `dir_`.
// `HUSHLANE_DATA_DIR` points two levels below a directory that does not exist yet, so the first
// write must create both levels.
class IdentityStorage : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  fs::path dir_ = temp_ / "data" / "nested";
  testing::ScopedEnv env_{"HUSHLANE_DATA_DIR", dir_.string()};
};

TEST_F(IdentityStorage, WritesCreateTheDataDirectoryAndReadBackAsTheRulesSay) {
  const Identity identity = identity_from(1);
  ASSERT_TRUE(storage::save_username_and_verifier("alice", identity).ok());
  ASSERT_TRUE(storage::save_display_name("  Alice A. \n").ok());
  EXPECT_EQ(read_raw(dir_ / "username.txt"), "alice");
  EXPECT_EQ(read_raw(dir_ / "identity.verifier"), identity.verifier());
  EXPECT_EQ(storage::load_username(), "alice");
  EXPECT_EQ(storage::load_display_name(), "  Alice A. \n");  // not trimmed
  // `verify_identity` returns a result holding a bool: true only for the identity whose verifier
  // was saved.
  EXPECT_TRUE(storage::verify_identity(identity).value());
  EXPECT_FALSE(storage::verify_identity(identity_from(2)).value());
  // No temporary or pending file is left behind.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "username.txt" || name == "identity.verifier" || name == "display_name.txt")
        << name;
  }
}

TEST_F(IdentityStorage, StoredUsernameIsTrimmedAndBlankMeansNone) {
  fs::create_directories(dir_);
  struct Case {
    std::string content;
    std::optional<std::string> username;
  };
  // Trimming also covers Unicode spaces, such as U+00A0 and U+3000 below. A space inside the name
  // is kept.
  const Case cases[] = {
      {"alice", "alice"},
      {" alice\r\n", "alice"},
      {"\xc2\xa0"
       "alice\xe3\x80\x80",
       "alice"},  // no-break and ideographic spaces
      {"al ice", "al ice"},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {"\xff\xfe", std::nullopt},  // not UTF-8: unreadable as text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_raw(dir_ / "username.txt", c.content);
    EXPECT_EQ(storage::load_username(), c.username);
  }
  // A missing file reads as no username, the same as a blank one.
  fs::remove(dir_ / "username.txt");
  EXPECT_EQ(storage::load_username(), std::nullopt);
}

TEST_F(IdentityStorage, UsernamesThatWouldNotReadBackAreRefused) {
  // Each name here would read back differently, because `load_username` trims and treats blank as
  // none, so saving it is refused.
  for (const char* name : {"", " alice", "alice\n", "alice\xc2\xa0"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(storage::username_round_trips(name));
    EXPECT_EQ(storage::save_username_and_verifier(name, identity_from(1)).error(),
              "username must not be empty or start or end with whitespace");
  }
  // The refusal comes before any write, so no username file exists afterwards.
  EXPECT_FALSE(fs::exists(dir_ / "username.txt"));
  EXPECT_TRUE(storage::username_round_trips("Ål ice"));
}

// The path is not cached: once the variable is moved, reads see nothing and writes go to the new
// directory, while the first file stays where it was.
TEST_F(IdentityStorage, DataDirectoryIsResolvedForEveryOperation) {
  ASSERT_TRUE(storage::save_display_name("first").ok());
  const fs::path other = temp_ / "other";
  testing::ScopedEnv moved("HUSHLANE_DATA_DIR", other.string());
  EXPECT_EQ(storage::load_display_name(), std::nullopt);
  ASSERT_TRUE(storage::save_display_name("second").ok());
  EXPECT_EQ(read_raw(other / "display_name.txt"), "second");
  EXPECT_EQ(read_raw(dir_ / "display_name.txt"), "first");
}

TEST_F(IdentityStorage, WriteFailuresCarryTheSystemText) {
  // The data directory lies below a regular file, so it cannot be created.
  write_raw(temp_ / "blocker", "x");
  // The error is the system's own message for creating a directory below a regular file.
  // Verification reports it too, rather than answering false.
  testing::ScopedEnv blocked("HUSHLANE_DATA_DIR", (temp_ / "blocker" / "data").string());
  EXPECT_EQ(storage::save_display_name("x").error(), "Not a directory");
  EXPECT_EQ(storage::save_username_and_verifier("alice", identity_from(1)).error(),
            "Not a directory");
  EXPECT_EQ(storage::verify_identity(identity_from(1)).error(), "Not a directory");
}

TEST_F(IdentityStorage, PairInterruptedBeforeTheCommitKeepsTheOldPair) {
  const Identity old_identity = identity_from(1);
  const Identity new_identity = identity_from(2);
  ASSERT_TRUE(storage::save_username_and_verifier("old", old_identity).ok());
  // The crash left both halves pending (or only the first): nothing was committed.
  for (bool second_written : {true, false}) {
    SCOPED_TRACE(second_written);
    write_raw(dir_ / "username.txt.pending", "new");
    if (second_written) write_raw(dir_ / "identity.verifier.pending", new_identity.verifier());
    EXPECT_EQ(storage::load_username(), "old");
    EXPECT_TRUE(storage::verify_identity(old_identity).value());
    EXPECT_FALSE(fs::exists(dir_ / "username.txt.pending"));
    EXPECT_FALSE(fs::exists(dir_ / "identity.verifier.pending"));
  }
}

// Renaming `username.txt` into place is the commit point: after it, a read finishes the pair by
// moving the waiting verifier in.
TEST_F(IdentityStorage, PairInterruptedAfterTheCommitIsCompleted) {
  const Identity old_identity = identity_from(1);
  const Identity new_identity = identity_from(2);
  ASSERT_TRUE(storage::save_username_and_verifier("old", old_identity).ok());
  // The username was renamed into place; the verifier still waits.
  write_raw(dir_ / "username.txt", "new");
  write_raw(dir_ / "identity.verifier.pending", new_identity.verifier());
  EXPECT_TRUE(storage::verify_identity(new_identity).value());
  EXPECT_EQ(storage::load_username(), "new");
  EXPECT_FALSE(fs::exists(dir_ / "identity.verifier.pending"));
}

// The directory must end up empty: username, verifier, display name, the encrypted key,
// `identity.key` and leftover pending files all go.
TEST_F(IdentityStorage, ClearRemovesEveryIdentityFileAndToleratesAbsence) {
  const Identity identity = identity_from(1);
  ASSERT_TRUE(storage::save_username_and_verifier("alice", identity).ok());
  ASSERT_TRUE(storage::save_display_name("A").ok());
  ASSERT_TRUE(storage::save_identity_encrypted(identity, "pw").ok());
  write_raw(dir_ / "identity.key", std::string(32, 'k'));
  write_raw(dir_ / "identity.verifier.pending", "v");
  storage::clear_all_identity_files();
  EXPECT_TRUE(fs::is_empty(dir_));
  storage::clear_all_identity_files();  // nothing there: still fine
}

}  // namespace
}  // namespace hushlane::identity
