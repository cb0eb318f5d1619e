// The run's record of saved files: what finish_part_file and save_file record, and what
// SavedFiles::open refuses (never saved, another spelling of the path, a link or another
// file in its place, a changed file).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "files/file_chunk.h"
#include "files/saved_files.h"
#include "files_test_support.h"

namespace hushlane::files {
namespace {

namespace fs = std::filesystem;

using hushlane::testing::read_fd;

// Checks the per-run record of saved files. Files written by save_file, or by the open_part_file,
// write_part_file and finish_part_file sequence, are recorded, and SavedFiles::open gives a
// descriptor only for a recorded path whose file on disk is still the one saved. receive drives
// the three part-file commands in order, passing on the part path the first one answers. The
// refusal table changes the disk in each case and then compares open's exact error text. The last
// test calls SavedFiles directly for remember's checks and its size limit.
class SavedFilesRecord : public hushlane::testing::DesktopFolderTest {
 protected:
  // Receives `content` at `path` through the part file commands; answers the saved path.
  fs::path receive(const fs::path& path, const std::string& content) {
    // open_part_file answers the part path that write_part_file and finish_part_file then take as
    // partPath.
    auto part = registry_.call("open_part_file", {{"path", path.string()}});
    EXPECT_TRUE(part.ok()) << part.error();
    const std::string p = part->get<std::string>();
    auto written = registry_.call(
        "write_part_file",
        {{"partPath", p},
         {"offset", 0},
         {"data",
          to_base64(reinterpret_cast<const unsigned char*>(content.data()), content.size())}});
    EXPECT_TRUE(written.ok()) << written.error();
    auto done = registry_.call(
        "finish_part_file",
        {{"partPath", p}, {"path", path.string()}, {"size", content.size()}, {"sha256", ""}});
    EXPECT_TRUE(done.ok()) << done.error();
    // finish_part_file answers the path actually written, which differs from the requested one
    // when the name is taken.
    return done->get<std::string>();
  }

  // Saves `content` at `path` through save_file.
  void save(const fs::path& path, const std::string& content) {
    auto saved = registry_.call(
        "save_file", {{"path", path.string()},
                      {"data", std::vector<std::uint8_t>(content.begin(), content.end())}});
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
};

TEST_F(SavedFilesRecord, FilesSavedByEitherCommandOpenWithTheirBytes) {
  save(desktop_ / "one.png", "first");
  const fs::path second = receive(desktop_ / "sub" / "two.jpg", "second");
  // A second file for a taken name lands at "x (1)"; that is the one recorded under its name.
  const fs::path third = receive(desktop_ / "sub" / "two.jpg", "third");
  EXPECT_EQ(third.filename(), "two (1).jpg");

  // The third entry is the path finish answered, so the record holds the path actually written and
  // not the requested one.
  const std::pair<fs::path, std::string> cases[] = {
      {desktop_ / "one.png", "first"}, {second, "second"}, {third, "third"}};
  for (const auto& [path, content] : cases) {
    auto opened = saved_files_.open(path);
    ASSERT_TRUE(opened.ok()) << path << ": " << opened.error();
    // open answers a pointer to a handle whose get() gives the descriptor, which is read back to
    // check it holds the saved bytes.
    EXPECT_EQ(read_fd((*opened)->get()), content) << path;
  }
}

TEST_F(SavedFilesRecord, RefusesWhatWasNotSavedOrIsNoLongerTheSavedFile) {
  struct Case {
    const char* what;
    std::function<fs::path()> arrange;  // answers the path to open
    const char* expected;
  };
  // Each arrange lambda captures the fixture by reference, changes the disk, and answers the path
  // to open.
  const Case cases[] = {
      {"a file in the folder that no transfer saved",
       [&] {
         std::ofstream(desktop_ / "mine.png") << "the user's own";
         return desktop_ / "mine.png";
       },
       "not a saved file"},
      {"a failed save records nothing",
       [&] {
         auto part = registry_.call("open_part_file", {{"path", (desktop_ / "bad.png").string()}});
         // Nothing was written to the part file, so finishing it with size 5 fails and bad.png is
         // never recorded. A file created there afterwards must still be refused.
         auto done = registry_.call("finish_part_file", {{"partPath", part->get<std::string>()},
                                                         {"path", (desktop_ / "bad.png").string()},
                                                         {"size", 5},
                                                         {"sha256", ""}});
         EXPECT_FALSE(done.ok());
         std::ofstream(desktop_ / "bad.png") << "later";
         return desktop_ / "bad.png";
       },
       "not a saved file"},
      {"the saved file reached through \"..\"",
       [&] {
         save(desktop_ / "a" / "dots.png", "x");
         fs::create_directories(desktop_ / "b");
         // The record goes by the path as spelled at save time, so a ".." spelling of the same
         // file is refused.
         return desktop_ / "b" / ".." / "a" / "dots.png";
       },
       "not a saved file"},
      {"a link put in the saved file's place",
       [&] {
         save(desktop_ / "link.png", "x");
         std::ofstream(outside_ / "secret.png") << "secret";
         fs::remove(desktop_ / "link.png");
         // The error text shows open refuses to follow a link at the final name instead of reading
         // secret.png.
         fs::create_symlink(outside_ / "secret.png", desktop_ / "link.png");
         return desktop_ / "link.png";
       },
       "failed to open saved file: Too many levels of symbolic links"},
      {"another file moved over the saved one",
       [&] {
         save(desktop_ / "swap.png", "x");
         std::ofstream(outside_ / "other.png") << "y";
         // The replacement has the same one-byte size as the saved file, yet it is still reported
         // as changed.
         fs::rename(outside_ / "other.png", desktop_ / "swap.png");
         return desktop_ / "swap.png";
       },
       "saved file has changed"},
      {"the saved file grown since",
       [&] {
         save(desktop_ / "grown.png", "x");
         std::ofstream(desktop_ / "grown.png", std::ios::app) << "more";
         return desktop_ / "grown.png";
       },
       "saved file has changed"},
      {"its folder replaced by a link to a folder with a file of that name",
       [&] {
         save(desktop_ / "dir" / "pic.png", "x");
         fs::create_directories(outside_ / "dir");
         std::ofstream(outside_ / "dir" / "pic.png") << "x";
         fs::remove_all(desktop_ / "dir");
         // Here the link is an intermediate folder, not the final name, so open goes through it
         // and detects the file as changed, although its name and content match.
         fs::create_directory_symlink(outside_ / "dir", desktop_ / "dir");
         return desktop_ / "dir" / "pic.png";
       },
       "saved file has changed"},
      {"a pipe in its place (must not hang)",
       [&] {
         save(desktop_ / "pipe.png", "x");
         fs::remove(desktop_ / "pipe.png");
         // Opening a named pipe for reading can block until a writer appears, which the case's
         // name rules out.
         EXPECT_EQ(::mkfifo((desktop_ / "pipe.png").c_str(), 0600), 0);
         return desktop_ / "pipe.png";
       },
       "saved file has changed"},
      {"removed since",
       [&] {
         save(desktop_ / "gone.png", "x");
         fs::remove(desktop_ / "gone.png");
         return desktop_ / "gone.png";
       },
       "failed to open saved file: No such file or directory"},
  };
  for (const Case& c : cases) {
    const fs::path path = c.arrange();
    auto opened = saved_files_.open(path);
    // ASSERT stops at the first case that opens.
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error(), c.expected) << c.what;
  }
}

TEST(SavedFiles, RecordsOnlyPlainFilesAndForgetsTheOldestPastTheLimit) {
  hushlane::testing::TempDir dir;
  SavedFiles saved;
  fs::create_directories(dir / "folder");
  // remember checks the path on disk first: a folder and a missing path are refused with different
  // messages.
  EXPECT_EQ(saved.remember(dir / "folder").error(),
            "not a regular file: " + (dir / "folder").string());
  EXPECT_EQ(saved.remember(dir / "missing").error(),
            "failed to stat saved file: No such file or directory");

  // The loop remembers kLimit + 1 files, one past the limit, so the oldest is forgotten. With a
  // limit of 3, files 0 to 3 are remembered and only 0 is dropped.
  for (std::size_t i = 0; i <= SavedFiles::kLimit; ++i) {
    const fs::path path = dir / std::to_string(i);
    std::ofstream(path) << i;
    ASSERT_TRUE(saved.remember(path).ok()) << i;
  }
  EXPECT_EQ(saved.open(dir / "0").error(), "not a saved file");
  EXPECT_TRUE(saved.open(dir / "1").ok());
  EXPECT_TRUE(saved.open(dir / std::to_string(SavedFiles::kLimit)).ok());
}

}  // namespace
}  // namespace hushlane::files
