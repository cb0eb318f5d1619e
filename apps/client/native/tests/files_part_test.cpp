// Receiving a file in pieces: part files in the desktop folder, their containment, the free
// final names and the size and hash checks; file_info for the sending side.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>

#include "bridge/command_registry.h"
#include "files/desktop_dir.h"
#include "files/file_chunk.h"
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

// Lower-case hex SHA-256 of the bytes, high nibble first, 64 characters; this is the form
// finish_part_file and file_info compare against.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// Standard padded base64, the encoding that write_part_file takes for its data.
std::string b64(const std::string& bytes) {
  return to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Drives the part-file commands through registry_; desktop_, outside_ and root_ are folders from
// the DesktopFolderTest base.
class PartFile : public hushlane::testing::DesktopFolderTest {
 protected:
  // open_part_file takes the intended final path and answers the part file's path as a JSON
  // string, which the other calls then take as partPath.
  Result<Json> open(const fs::path& path) {
    return registry_.call("open_part_file", {{"path", path.string()}});
  }
  Result<Json> write(const std::string& part, std::uint64_t offset, const std::string& bytes) {
    return registry_.call("write_part_file",
                          {{"partPath", part}, {"offset", offset}, {"data", b64(bytes)}});
  }
  Result<Json> finish(const std::string& part, const fs::path& path, std::uint64_t size,
                      const std::string& sha256) {
    return registry_.call(
        "finish_part_file",
        {{"partPath", part}, {"path", path.string()}, {"size", size}, {"sha256", sha256}});
  }
  // Receives `content` in two pieces, the second written first, and answers the final path.
  Result<Json> receive(const fs::path& path, const std::string& content) {
    auto part = open(path);
    if (!part) return part;
    const std::string p = part->get<std::string>();
    // e.g. "first" gives half 2: "rst" is written at offset 2 before "fi" at 0, so a write past
    // the part's current end must work.
    const std::size_t half = content.size() / 2;
    if (auto w = write(p, half, content.substr(half)); !w) return w;
    if (auto w = write(p, 0, content.substr(0, half)); !w) return w;
    return finish(p, path, content.size(), sha256_hex(content));
  }
};

TEST_F(PartFile, PiecesWrittenInAnyOrderArriveWholeUnderNestedFolders) {
  // The explicit length 9 keeps the leading zero byte, which would otherwise end the literal
  // early.
  const std::string content = std::string("\x00\x01binary\xff", 9) + std::string(70000, 'z');
  auto saved = receive(desktop_ / "album" / "2024" / "x.bin", content);
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The answer names the folder by its canonical path, so the expectation resolves desktop_ the
  // same way.
  const fs::path real = fs::canonical(desktop_) / "album" / "2024" / "x.bin";
  EXPECT_EQ(*saved, Json(real.string()));
  EXPECT_EQ(read_all(real), content);
  // The nested folders that were missing are created, and no part file is left behind after
  // finishing.
  EXPECT_EQ(tree(desktop_), (std::vector<std::string>{"album", "album/2024", "album/2024/x.bin"}));
}

TEST_F(PartFile, FinishedFilesTakeAFreeNameAndReplaceNothing) {
  std::ofstream(desktop_ / "notes.txt") << "the user's own";
  // A file already bearing the part name beside the target must come through untouched, so the
  // receive cannot use that name for its part.
  std::ofstream(desktop_ / "notes.txt.part") << "an unrelated part file";
  const fs::path real = fs::canonical(desktop_);
  auto first = receive(desktop_ / "notes.txt", "first");
  auto second = receive(desktop_ / "notes.txt", "second");
  auto plain = receive(desktop_ / "README", "no extension");
  auto plain2 = receive(desktop_ / "README", "again");
  ASSERT_TRUE(first.ok() && second.ok() && plain.ok() && plain2.ok());
  // The existing notes.txt pushes each arrival to the next free numbered name, with the number
  // placed before the extension.
  EXPECT_EQ(*first, Json((real / "notes (1).txt").string()));
  EXPECT_EQ(*second, Json((real / "notes (2).txt").string()));
  // Without an extension the number goes at the end; the first README took the plain name because
  // it was free.
  EXPECT_EQ(*plain2, Json((real / "README (1)").string()));
  EXPECT_EQ(read_all(desktop_ / "notes.txt"), "the user's own");
  EXPECT_EQ(read_all(desktop_ / "notes.txt.part"), "an unrelated part file");
  EXPECT_EQ(read_all(desktop_ / "notes (2).txt"), "second");
  EXPECT_EQ(tree(desktop_),
            (std::vector<std::string>{"README", "README (1)", "notes (1).txt", "notes (2).txt",
                                      "notes.txt", "notes.txt.part"}));
}

TEST_F(PartFile, AMismatchOfSizeOrHashLeavesNoFile) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::string sha256;
    std::string error;
  };
  const std::string content = "twelve bytes";
  // Size errors give the actual count, then the expected one; the hash case has the right size, so
  // it reaches the hash check.
  const std::vector<Case> cases = {
      {"short", 13, sha256_hex(content), "size mismatch: 12 bytes, expected 13"},
      {"long", 11, sha256_hex(content), "size mismatch: 12 bytes, expected 11"},
      {"other bytes", 12, sha256_hex("twelve bytez"), "hash mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto part = open(desktop_ / "doc.txt");
    ASSERT_TRUE(part.ok()) << part.error();
    ASSERT_TRUE(write(part->get<std::string>(), 0, content).ok());
    auto done = finish(part->get<std::string>(), desktop_ / "doc.txt", c.size, c.sha256);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.error);
    // A failed finish removes the part as well, leaving the folder empty for the next case.
    EXPECT_TRUE(tree(desktop_).empty());
  }
  // An offer without a hash is checked by size alone.
  auto part = open(desktop_ / "doc.txt");
  ASSERT_TRUE(write(part->get<std::string>(), 0, content).ok());
  auto done = finish(part->get<std::string>(), desktop_ / "doc.txt", 12, "");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_all(desktop_ / "doc.txt"), content);
}

TEST_F(PartFile, EveryEscapeIsRefusedAndWritesNothingOutside) {
  std::ofstream(outside_ / "victim.txt") << "keep me";
  std::ofstream(desktop_ / "mine.txt") << "mine";
  // Links planted in the folder: one to the outside folder, and two part-named ones, to a file
  // outside and to a file inside.
  fs::create_directory_symlink(outside_, desktop_ / "link-out");
  fs::create_symlink(outside_ / "victim.txt", desktop_ / "victim.txt.part");
  fs::create_symlink(desktop_ / "mine.txt", desktop_ / "inner.part");
  // Snapshots taken to show afterwards that no refused call created, replaced or removed anything
  // on either side.
  const auto desktop_before = tree(desktop_);
  const auto outside_before = tree(outside_);

  struct Case {
    const char* route;
    fs::path path;
  };
  // Targets that name no file strictly inside the desktop folder.
  const std::vector<Case> targets = {
      {"parent component", desktop_ / ".." / "outside" / "x.txt"},
      {"absolute", outside_ / "x.txt"},
      {"folder link", desktop_ / "link-out" / "x.txt"},
      {"the folder itself", desktop_ / "."},
      {"the folder through a subfolder", desktop_ / "link-out" / ".." / "Desktop"},
  };
  // The last target goes through link-out and back up with .., landing on the folder itself, and
  // is refused like the others.
  for (const auto& c : targets) {
    SCOPED_TRACE(c.route);
    auto part = open(c.path);
    ASSERT_FALSE(part.ok());
    // rfind from position 0 matches only at the start, so this checks the prefix.
    EXPECT_EQ(part.error().rfind("path escapes allowed directory: ", 0), 0u) << part.error();
  }
  // Part paths that are not part files of ours.
  const std::vector<Case> parts = {
      {"not a part name", desktop_ / "mine.txt"},
      {"link to a file outside", desktop_ / "victim.txt.part"},
      {"link to a file inside", desktop_ / "inner.part"},
      {"outside", outside_ / "victim.txt.part"},
      {"missing", desktop_ / "none.part"},
  };
  // A part path must be a real part file in this folder; a link is refused even when it has a part
  // name and points inside.
  for (const auto& c : parts) {
    SCOPED_TRACE(c.route);
    EXPECT_FALSE(write(c.path.string(), 0, "attack").ok());
    EXPECT_FALSE(finish(c.path.string(), desktop_ / "y.txt", 6, "").ok());
  }
  // Discard also refuses a file without a part name, and a part-named link.
  EXPECT_FALSE(
      registry_.call("discard_part_file", {{"partPath", (desktop_ / "mine.txt").string()}}).ok());
  EXPECT_FALSE(
      registry_.call("discard_part_file", {{"partPath", (desktop_ / "inner.part").string()}}).ok());
  EXPECT_EQ(tree(desktop_), desktop_before);
  EXPECT_EQ(tree(outside_), outside_before);
  EXPECT_EQ(read_all(outside_ / "victim.txt"), "keep me");
  EXPECT_EQ(read_all(desktop_ / "mine.txt"), "mine");

  // save_file aimed at the folder itself writes nothing beside it.
  Json data = Json::array({1, 2});
  // save_file aimed at desktop_/. resolves to the folder itself, and is refused with the canonical
  // folder in its text.
  auto saved = registry_.call("save_file", {{"path", (desktop_ / ".").string()}, {"data", data}});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "path escapes allowed directory: " + fs::canonical(desktop_).string());
  // Desktop.tmp is where a temporary sibling would land if the folder itself were taken as the
  // target.
  EXPECT_FALSE(fs::exists(root_ / "Desktop.tmp"));
}

TEST_F(PartFile, DiscardRemovesThePartAndAMissingOneIsFine) {
  auto part = open(desktop_ / "gone.txt");
  ASSERT_TRUE(part.ok());
  ASSERT_TRUE(write(part->get<std::string>(), 0, "partial").ok());
  // The second discard finds nothing and still succeeds.
  for (int i = 0; i < 2; ++i) {
    auto removed = registry_.call("discard_part_file", {{"partPath", *part}});
    ASSERT_TRUE(removed.ok()) << removed.error();
  }
  EXPECT_TRUE(tree(desktop_).empty());
  // a.part does not exist, yet the error is about the data, so the base64 is checked before the
  // part path.
  auto bad = registry_.call(
      "write_part_file",
      {{"partPath", (desktop_ / "a.part").string()}, {"offset", 0}, {"data", "not base64!"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid base64");
}

TEST_F(PartFile, FileInfoDescribesTheFileALinkPointsTo) {
  const std::string content(100000, 'q');
  std::ofstream(outside_ / "real.bin", std::ios::binary) << content;
  fs::create_symlink(outside_ / "real.bin", root_ / "link.bin");
  // file_info follows a link to its target for the size and hash, and it is not limited to the
  // desktop folder: both paths lie outside it.
  for (const fs::path& path : {outside_ / "real.bin", root_ / "link.bin"}) {
    auto info = registry_.call("file_info", {{"path", path.string()}});
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ((*info)["size"], 100000);
    EXPECT_EQ((*info)["sha256"], sha256_hex(content));
    EXPECT_EQ((*info)["isLink"], path == root_ / "link.bin");
  }
  // A folder is refused as not a regular file, and a missing path fails when it is opened.
  auto folder = registry_.call("file_info", {{"path", (desktop_).string()}});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().rfind("not a regular file", 0), 0u);
  auto missing = registry_.call("file_info", {{"path", (root_ / "none").string()}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("failed to open file: ", 0), 0u);
}

}  // namespace
}  // namespace hushlane::files
