// The core on a file system that fills up (a small tmpfs): every write that no longer fits
// fails with a text that says why, nothing stored before is lost, reads keep working, and
// writes work again once space is freed. Needs the right to mount (root in CI); elsewhere
// the test is skipped with a line that says so.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "database_integrity.h"
#include "test_support.h"

namespace hushlane::app {
namespace {

namespace fs = std::filesystem;
using hushlane::testing::integrity;
using hushlane::testing::ScopedEnv;
using hushlane::testing::TempDir;

// A tmpfs of `size` mounted on a fresh folder for the test's lifetime.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& where, const char* size) : path_(where) {
    fs::create_directories(path_);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string error_;
};

// Appends to `file` until the file system refuses; answers the bytes written.
std::size_t fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(4096, 'x');
  std::size_t written = 0;
  while (out.write(block.data(), block.size()) && out.flush()) written += block.size();
  return written;
}

Json message(int n, const std::string& body) {
  char id[16];
  std::snprintf(id, sizeof id, "m%05d", n);
  return {{"id", id},
          {"senderPeerId", "alice"},
          {"senderName", "Alice"},
          {"recipientPeerId", "bob"},
          {"body", body},
          {"timestamp", n}};
}

TEST(DiskFull, WritesFailWithATextKeepEarlierDataAndReadsGoOn) {
  TempDir dir;
  SmallFileSystem small(dir / "small", "2m");
  if (!small.mounted()) {
    GTEST_SKIP() << "disk-full test skipped: cannot mount a tmpfs here (" << small.error()
                 << "); it needs root with CAP_SYS_ADMIN";
  }
  // Room that is given back at the end, when the disk is no longer full.
  std::ofstream(small.path() / "ballast", std::ios::binary) << std::string(512 * 1024, 'x');
  const fs::path data = small.path() / "data";
  const fs::path desktop = small.path() / "desktop";
  fs::create_directories(desktop);
  ScopedEnv data_env("HUSHLANE_DATA_DIR", data.string());
  ScopedEnv desktop_env("HUSHLANE_DESKTOP_DIR", desktop.string());
  std::ostringstream log;
  auto started = Application::start(log);
  ASSERT_TRUE(started.ok()) << started.error();
  Application& app = **started;
  auto& commands = app.registry();

  // Messages until the database no longer fits.
  const std::string body(16 * 1024, 'b');
  Json stored = Json::array();
  std::string refusal;
  for (int n = 0; n < 1000 && refusal.empty(); ++n) {
    auto added = commands.call("db_add_message", {{"message", message(n, body)}});
    if (added) {
      stored.push_back(message(n, body)["id"]);
    } else {
      refusal = added.error();
    }
  }
  ASSERT_FALSE(refusal.empty()) << "a 2 MiB file system never filled";
  ASSERT_FALSE(stored.empty());
  EXPECT_NE(refusal.find("database or disk is full"), std::string::npos) << refusal;

  // The last pages go too. The database may still reuse room it holds (its log is rewritten
  // from the start after a checkpoint), so small messages go on until one is refused.
  fill(small.path() / "filler");
  refusal.clear();
  for (int n = 1000; n < 1500 && refusal.empty(); ++n) {
    auto added = commands.call("db_add_message", {{"message", message(n, "short")}});
    if (added) {
      stored.push_back(message(n, "short")["id"]);
    } else {
      refusal = added.error();
    }
  }
  EXPECT_NE(refusal.find("database or disk is full"), std::string::npos) << refusal;

  // A setting either fits into that room and reads back, or is refused for the same reason.
  auto setting = commands.call("db_set_app_setting", {{"key", "theme"}, {"value", "dark"}});
  if (setting) {
    EXPECT_EQ(*commands.call("db_get_app_setting", {{"key", "theme"}}), Json("dark"));
  } else {
    EXPECT_NE(setting.error().find("database or disk is full"), std::string::npos)
        << setting.error();
  }

  // Writes of new files have no room at all.
  struct Refused {
    const char* command;
    Json args;
  };
  const std::vector<Refused> refused = {
      {"save_file",
       {{"path", (desktop / "photo.jpg").string()}, {"data", std::vector<int>(64 * 1024, 7)}}},
      {"setup_identity",
       {{"username", "alice"}, {"password", "long enough password"}, {"displayName", "Alice"}}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.command);
    auto result = commands.call(r.command, r.args);
    ASSERT_FALSE(result.ok()) << "reported success: " << result->dump();
    EXPECT_NE(result.error().find("No space left on device"), std::string::npos) << result.error();
  }
  // A refused save leaves neither the file nor its temporary sibling; a refused setup
  // leaves no identity behind, not even half of one.
  EXPECT_TRUE(fs::is_empty(desktop));
  EXPECT_FALSE(commands.call("has_identity", Json::object())->get<bool>());
  EXPECT_FALSE(commands.call("is_unlocked", Json::object())->get<bool>());

  // Reads go on and hold every acknowledged write.
  auto all = commands.call("db_get_all_messages", Json::object());
  ASSERT_TRUE(all.ok()) << all.error();
  Json ids = Json::array();
  for (const Json& row : *all) ids.push_back(row["id"]);
  EXPECT_EQ(ids, stored);
  EXPECT_EQ(commands.call("db_get_migration_version", Json::object())->get<int>(), 26);
  EXPECT_EQ(integrity(data / "hushlane.db"), "ok");

  // Space back: writes work again without a restart.
  fs::remove(small.path() / "filler");
  fs::remove(small.path() / "ballast");
  auto again = commands.call("db_add_message", {{"message", message(5001, "short")}});
  EXPECT_TRUE(again.ok()) << again.error();
  auto identity = commands.call(
      "setup_identity",
      {{"username", "alice"}, {"password", "long enough password"}, {"displayName", "Alice"}});
  EXPECT_TRUE(identity.ok()) << identity.error();
  app.shutdown();
}

}  // namespace
}  // namespace hushlane::app
