// Folder listing, chunked reading and the text forms of file names.

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>

#include "bridge/command_registry.h"
#include "files/file_chunk.h"
#include "files/file_commands.h"
#include "files/name_text.h"
#include "test_support.h"

namespace hushlane::files {
namespace {

using hushlane::testing::TempDir;

// Each test gets a fresh registry with the file commands registered against saved_files_, and its
// own temporary folder.
class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override { register_file_commands(registry_, saved_files_); }

  // Goes through the registry by command name, as the page would, and hands back its Result
  // unchanged.
  Result<Json> call(const std::string& name, const Json& args) {
    return registry_.call(name, args);
  }

  static void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }

  SavedFiles saved_files_;
  bridge::CommandRegistry registry_;
  TempDir dir_;
};

// Collects each entry's name field in listing order, so tests can compare the ordering alone.
std::vector<std::string> names(const Json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing) out.push_back(e["name"]);
  return out;
}

// Dot names such as .hidden are left out, and the folders B and c come before a.txt even though
// a.txt sorts first by name.
TEST_F(FileAccess, ListingPutsFoldersFirstAndSkipsDotNames) {
  write_file(dir_ / "a.txt", "hello");
  std::filesystem::create_directory(dir_ / "B");
  write_file(dir_ / ".hidden", "x");
  std::filesystem::create_directory(dir_ / "c");
  auto listing = call("list_directory", {{"path", dir_.path().string()}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(names(*listing), (std::vector<std::string>{"B", "c", "a.txt"}));
  // The exact serialized form fixes the field order name, size, is_dir, path, and shows that size
  // is the byte count (5 for hello).
  EXPECT_EQ((*listing)[2].dump(), R"({"name":"a.txt","size":5,"is_dir":false,"path":")" +
                                      (dir_ / "a.txt").string() + R"("})");
  EXPECT_EQ((*listing)[0]["is_dir"], true);
}

TEST_F(FileAccess, ListingSortsByUnicodeLowerCaseAndDoesNotFollowLinks) {
  for (const char* name : {"Zeta", "émile", "Ébène", "apple", "Ωmega", "ab"}) {
    write_file(dir_ / name, "");
  }
  std::filesystem::create_directory(dir_ / "real-dir");
  std::filesystem::create_directory_symlink(dir_ / "real-dir", dir_ / "link-dir");
  // This name holds a byte that is not valid UTF-8; the listing shows it with a replacement
  // character in its place, as utf8_lossy produces.
  write_file(dir_ / std::string("bad\xff"
                                "name"),
             "");

  auto listing = call("list_directory", {{"path", dir_.path().string()}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  // Byte-wise order of the lower-cased names: a shorter prefix first, then non-ASCII after
  // ASCII; the link to a folder is not a folder.
  EXPECT_EQ(names(*listing),
            (std::vector<std::string>{"real-dir", "ab", "apple", "bad\xef\xbf\xbdname", "link-dir",
                                      "Zeta", "Ébène", "émile", "Ωmega"}));
  for (const auto& e : *listing) {
    if (e["name"] == "link-dir") {
      EXPECT_EQ(e["is_dir"], false);
      // A link reports the length of its target path text as its size, because its own entry is
      // read rather than the folder it points at.
      EXPECT_EQ(e["size"], (dir_ / "real-dir").string().size());  // the link's own size
    }
  }
}

// Each error is a fixed prefix followed by the operating system's text, so the not-a-folder and
// missing cases read differently.
TEST_F(FileAccess, ListingFailures) {
  write_file(dir_ / "file", "x");
  auto not_dir = call("list_directory", {{"path", (dir_ / "file").string()}});
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error(), "failed to read directory: Not a directory");
  auto missing = call("list_directory", {{"path", (dir_ / "missing").string()}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "failed to read directory: No such file or directory");
}

// read_file_chunk reads at most 262144 bytes from offset and answers them base64-encoded. It
// answers an empty string for a zero length or for an offset at or past the end.
TEST_F(FileAccess, ChunksAreCappedBase64Reads) {
  std::string content(300000, '\0');
  // The bytes repeat every 251, which divides none of the offsets or lengths used, so a read that
  // lands a few bytes off gives different bytes.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  write_file(dir_ / "data.bin", content);
  const std::string path = (dir_ / "data.bin").string();
  auto b64 = [](const std::string& bytes) {
    return to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    std::string expected;
  };
  // e.g. 299998+100 answers only the last 2 bytes, and 0+1000000 is cut to the first 262144.
  const std::vector<Case> cases = {
      {0, 0, ""},
      {10, 5, b64(content.substr(10, 5))},
      {299998, 100, b64(content.substr(299998))},
      {300000, 10, ""},
      {5000000, 10, ""},
      {0, 1000000, b64(content.substr(0, 262144))},
      {65536, 65536, b64(content.substr(65536, 65536))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    auto chunk =
        call("read_file_chunk", {{"path", path}, {"offset", c.offset}, {"length", c.length}});
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    EXPECT_EQ(*chunk, Json(c.expected));
  }
  // These two check the standard alphabet: '+' and '/' for the top values, and '=' as padding.
  EXPECT_EQ(b64("fo"), "Zm8=");  // standard alphabet with padding
  EXPECT_EQ(b64("\xfb\xff"), "+/8=");

  auto missing = call("read_file_chunk", {{"path", path + ".nope"}, {"offset", 0}, {"length", 1}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "failed to open file: No such file or directory");
  // A negative offset is refused instead of being read as a huge unsigned value.
  auto negative = call("read_file_chunk", {{"path", path}, {"offset", -1}, {"length", 1}});
  EXPECT_FALSE(negative.ok());
}

// utf8_lossy keeps valid UTF-8 and puts one replacement character for each maximal invalid
// subpart. A sequence cut short counts once, and a byte that cannot follow its lead byte counts on
// its own.
TEST(NameText, InvalidBytesBecomeOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xef\xbf\xbd";
  for (const auto& c : std::vector<Case>{{"plain", "plain"},
                                         {"a\xff"
                                          "b",
                                          "a" + r + "b"},
                                         {"\xe2\x82", r},
                                         {"\xe2\x82"
                                          "x",
                                          r + "x"},
                                         {"\xf0\x80", r + r},
                                         {"\xed\xa0\x80", r + r + r},
                                         {"\xc3\xa9", "\xc3\xa9"}}) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
  }
}

TEST(NameText, LowerCasingCoversUnicodeAndItsSpecialCases) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : std::vector<Case>{{"ABC.TXT", "abc.txt"},
                                         {"ÉCOLE", "école"},
                                         {"ΩMEGA", "ωmega"},
                                         {"İstanbul", "i\xcc\x87stanbul"},
                                         {"ΟΔΟΣ", "οδος"},
                                         {"ΟΔΟΣ 1", "οδος 1"},
                                         {"ΟΔΟΣ.TXT", "οδοσ.txt"},  // "." does not end a word
                                         {"Σ", "σ"},
                                         {"ΣΑ", "σα"},
                                         {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"}}) {
    EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace hushlane::files
