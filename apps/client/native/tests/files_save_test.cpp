// Saving into the desktop folder: containment, the temporary sibling and replacement.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "bridge/command_registry.h"
#include "files/desktop_dir.h"
#include "files/file_commands.h"
#include "files_test_support.h"
#include "test_support.h"

namespace hushlane::files {
namespace {

namespace fs = std::filesystem;
using hushlane::testing::read_all;
using hushlane::testing::ScopedEnv;
using hushlane::testing::TempDir;
using hushlane::testing::tree;

// Exercises the save_file command through a registry whose desktop folder is named by the
// environment. Each test sends a path and a byte array, then checks what ends up on disk. Writes
// land only inside the desktop once ".", ".." and links are resolved, and an existing target is
// replaced through a temporary sibling that is gone afterwards. A refused or failed write leaves
// the desktop and the folder beside it as they were. The last three tests cover how the desktop
// folder itself is found and reported.
class SaveFile : public hushlane::testing::DesktopFolderTest {
 protected:
  Result<Json> save(const std::string& path, const std::string& content) {
    Json data = Json::array();
    // Each char is read as unsigned char, so a byte such as 0xff becomes the number 255 instead of
    // a negative one, matching the 0 to 255 range the data argument accepts.
    for (unsigned char c : content) data.push_back(c);
    return registry_.call("save_file", {{"path", path}, {"data", data}});
  }
};

TEST_F(SaveFile, WritesInsideTheDesktopAndLeavesNoTemporaryFile) {
  // The explicit length of 3 keeps the leading zero byte, which would end a plain C string at
  // once; 0xff checks a byte above the signed char range.
  auto saved = save((desktop_ / "photo.jpg").string(), std::string("\x00\xff\x10", 3));
  ASSERT_TRUE(saved.ok()) << saved.error();
  // A successful save answers JSON null, not the written path.
  EXPECT_EQ(*saved, Json(nullptr));
  EXPECT_EQ(read_all(desktop_ / "photo.jpg"), std::string("\x00\xff\x10", 3));
  // Only the target is listed, so no temporary sibling survived the rename.
  EXPECT_EQ(tree(desktop_), std::vector<std::string>{"photo.jpg"});
  // The saved file must be writable by its owner.
  EXPECT_EQ(fs::status(desktop_ / "photo.jpg").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);

  // Empty content still creates a file, of zero length.
  auto empty = save((desktop_ / "empty").string(), "");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(fs::file_size(desktop_ / "empty"), 0u);
}

TEST_F(SaveFile, CreatesMissingFoldersInsideTheDesktop) {
  // Both missing folders, album and 2024, are created on the way.
  auto saved = save((desktop_ / "album" / "2024" / "x.txt").string(), "deep");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_all(desktop_ / "album" / "2024" / "x.txt"), "deep");
  // Through "." and "..", still inside.
  auto dotted = save((desktop_ / "album" / "." / ".." / "y.txt").string(), "dots");
  ASSERT_TRUE(dotted.ok()) << dotted.error();
  // album/./.. collapses back to the desktop itself, so y.txt lands at its top level and not
  // inside album.
  EXPECT_EQ(read_all(desktop_ / "y.txt"), "dots");
}

TEST_F(SaveFile, AnExistingTargetIsReplacedAndAnUnrelatedTmpFileIsKept) {
  std::ofstream(desktop_ / "report.pdf") << "old version";
  // A user's own file already carries the name a temporary sibling of report.pdf would take; the
  // save must neither reuse nor delete it.
  std::ofstream(desktop_ / "report.tmp") << "user's own notes";
  auto saved = save((desktop_ / "report.pdf").string(), "new version");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_all(desktop_ / "report.pdf"), "new version");
  EXPECT_EQ(read_all(desktop_ / "report.tmp"), "user's own notes");
  // Exactly these two entries, so nothing extra was left by the write.
  EXPECT_EQ(tree(desktop_), (std::vector<std::string>{"report.pdf", "report.tmp"}));

  // A target whose own name is the temporary name is replaced too.
  auto same = save((desktop_ / "report.tmp").string(), "replaced");
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(read_all(desktop_ / "report.tmp"), "replaced");
  // Still two entries: writing to report.tmp left no further sibling.
  EXPECT_EQ(tree(desktop_), (std::vector<std::string>{"report.pdf", "report.tmp"}));
}

TEST_F(SaveFile, EveryEscapeRouteIsRefusedAndCreatesNothing) {
  std::ofstream(outside_ / "victim.txt") << "keep me";
  // A folder link and a file link inside the desktop both lead outside, so a check on the spelled
  // path alone would let them through.
  fs::create_directory_symlink(outside_, desktop_ / "link-out");
  fs::create_symlink(outside_ / "victim.txt", desktop_ / "victim-link.txt");
  const auto desktop_before = tree(desktop_);
  const auto outside_before = tree(outside_);
  // Expected paths are built from the canonical form, so the error text matches however the
  // temporary root itself resolves.
  const fs::path real_outside = fs::canonical(outside_);

  struct Case {
    const char* route;
    fs::path path;
    fs::path reported;
  };
  // Each case pairs a route out with the fully resolved path the error must name. For a new
  // folder, such as made/abs.txt, the tail that does not exist yet is kept as written.
  const std::vector<Case> cases = {
      {"parent component", desktop_ / ".." / "outside" / "new.txt", real_outside / "new.txt"},
      {"deeper parent components", desktop_ / "sub" / ".." / ".." / "escape.txt",
       fs::canonical(root_.path()) / "escape.txt"},
      {"absolute path", outside_ / "abs.txt", real_outside / "abs.txt"},
      {"absolute path to a new folder", outside_ / "made" / "abs.txt",
       real_outside / "made" / "abs.txt"},
      {"folder link", desktop_ / "link-out" / "through.txt", real_outside / "through.txt"},
      {"folder link, new folder", desktop_ / "link-out" / "newdir" / "x.txt",
       real_outside / "newdir" / "x.txt"},
      {"file link", desktop_ / "victim-link.txt", real_outside / "victim.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto saved = save(c.path.string(), "attack");
    // ASSERT ends the test at the first route that is accepted, so later routes are not attempted
    // after a write.
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "path escapes allowed directory: " + c.reported.string());
  }
  // Both snapshots are unchanged, so no refused route created a folder or file on either side.
  EXPECT_EQ(tree(desktop_), desktop_before);
  EXPECT_EQ(tree(outside_), outside_before);
  // The file reached through victim-link.txt keeps its content.
  EXPECT_EQ(read_all(outside_ / "victim.txt"), "keep me");
}

// Desktop-other starts with the same characters as Desktop, so containment must compare whole path
// components and not string prefixes.
TEST_F(SaveFile, ANameSharingThePrefixOfTheDesktopIsOutside) {
  fs::create_directories(root_ / "Desktop-other");
  auto saved = save((root_ / "Desktop-other" / "x.txt").string(), "x");
  ASSERT_FALSE(saved.ok());
  // rfind with position 0 checks only that the error starts with this text.
  EXPECT_EQ(saved.error().rfind("path escapes allowed directory: ", 0), 0u);
  EXPECT_FALSE(fs::exists(root_ / "Desktop-other" / "x.txt"));
}

// The target is a non-empty folder: writing the temporary file works, but renaming it over the
// folder fails.
TEST_F(SaveFile, AFailedRenameRemovesTheTemporaryFile) {
  fs::create_directory(desktop_ / "folder");
  std::ofstream(desktop_ / "folder" / "inside") << "x";
  auto saved = save((desktop_ / "folder").string(), "data");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("failed to rename temp file: ", 0), 0u) << saved.error();
  // Only the folder and its file remain, so the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(tree(desktop_), (std::vector<std::string>{"folder", "folder/inside"}));
}

TEST_F(SaveFile, PathsWithoutAFileNameAndBadDataAreRefused) {
  // The root path has no file name to write.
  auto root_path = save("/", "x");
  ASSERT_FALSE(root_path.ok());
  // nothing/.. with a trailing slash points inside the desktop but still ends in no file name.
  auto no_name = save((desktop_ / "nothing" / "..").string() + "/", "x");
  ASSERT_FALSE(no_name.ok());
  auto bad_byte =
      registry_.call("save_file", {{"path", (desktop_ / "b").string()}, {"data", {1, 256}}});
  ASSERT_FALSE(bad_byte.ok());
  EXPECT_NE(bad_byte.error().find("invalid args `data`"), std::string::npos);
  EXPECT_FALSE(fs::exists(desktop_ / "b"));
}

TEST_F(SaveFile, AMissingDesktopFolderIsCreatedForTheFirstFile) {
  const fs::path fresh = root_ / "home" / "Desktop";
  // Points the desktop variable at a folder that does not exist yet, overriding the fixture's
  // value for this test.
  ScopedEnv other(kDesktopDirVariable, fresh.string());
  auto saved = save((fresh / "first.txt").string(), "hi");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_all(fresh / "first.txt"), "hi");
}

// With the override set, get_downloads_dir answers exactly that path, even though Desk was never
// created.
TEST(DesktopDir, TheOverrideIsTheDownloadsFolder) {
  TempDir dir;
  ScopedEnv env(kDesktopDirVariable, (dir / "Desk").string());
  SavedFiles saved_files;
  bridge::CommandRegistry registry;
  register_file_commands(registry, saved_files);
  auto answer = registry.call("get_downloads_dir", Json::object());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, Json((dir / "Desk").string()));
}

TEST(DesktopDir, UserDirsEntriesFollowXdgRules) {
  const fs::path home = "/home/u";
  struct Case {
    const char* text;
    std::optional<fs::path> expected;
  };
  // $HOME is replaced by the given home, and a last line without a newline still counts. A
  // DOWNLOAD entry, a relative path and a key with extra letters after DESKTOP_DIR all give no
  // answer.
  const std::vector<Case> cases = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home / "Schreibtisch"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/data/desk\"", fs::path("/data/desk")},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", home},
      {"XDG_DESKTOP_DIR=\"relative/desk\"\n", std::nullopt},
      {"XDG_DESKTOP_DIRX=\"/x\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_user_dirs_desktop(c.text, home), c.expected);
  }
}

TEST(DesktopDir, FallsBackToUserDirsThenHomeDesktop) {
  TempDir dir;
  // The override is cleared so the lookup falls through to the user-dirs file and HOME.
  ScopedEnv no_override(kDesktopDirVariable, std::nullopt);
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
  // No user-dirs.dirs exists under XDG_CONFIG_HOME yet, so the answer is HOME/Desktop.
  EXPECT_EQ(desktop_dir(), dir / "Desktop");
  fs::create_directories(dir / "cfg");
  std::ofstream(dir / "cfg" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
  // Once the file names $HOME/Bureau, that entry wins over the fallback.
  EXPECT_EQ(desktop_dir(), dir / "Bureau");
}

}  // namespace
}  // namespace hushlane::files
