// hushlane://files: the URL the page gets for a saved file, and what the scheme handler
// serves through it (only files this run saved, with an image's content type) or refuses.

#include "shell/saved_file_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../test_support.h"

namespace hushlane::shell {
namespace {

namespace fs = std::filesystem;

using hushlane::testing::read_fd;

class SavedFileUrl : public ::testing::Test {
 protected:
  SavedFileUrl() {
    fs::create_directories(dir_ / "Desktop" / "sub");
    fs::create_directories(dir_ / "outside");
  }
  fs::path save(const std::string& relative, const std::string& content) {
    const fs::path path = dir_.path() / "Desktop" / relative;
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_TRUE(saved_.remember(path).ok()) << path;
    return path;
  }
  // The URL as the web engine hands it to the handler, from the text the page would use.
  static QUrl url(const std::string& text) { return QUrl(QString::fromStdString(text)); }

  hushlane::testing::TempDir dir_;
  files::SavedFiles saved_;
};

TEST_F(SavedFileUrl, ServesSavedFilesWithTheirBytesAndContentType) {
  struct Case {
    std::string name;
    std::string mime;
  };
  const Case cases[] = {
      {"photo.png", "image/png"},
      {"Holiday Pic #1 (2).JPG", "image/jpeg"},
      {"sub/a.jpeg", "image/jpeg"},
      {"anim.gif", "image/gif"},
      {"x.webp", "image/webp"},
      {"old.bmp", "image/bmp"},
      {"été 100%.png", "image/png"},
      {"page.html", "application/octet-stream"},
      {"notes", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    const fs::path path = save(c.name, "bytes of " + c.name);
    // The URL built here, and the same URL as the page's own encoding spells it.
    const QUrl built = saved_file_url(path);
    EXPECT_EQ(built.scheme(), "hushlane");
    EXPECT_EQ(built.host(), "files");
    for (const QUrl& u : {built, url(built.toString(QUrl::FullyEncoded).toStdString())}) {
      auto reply = open_saved_file(u, saved_);
      ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
      EXPECT_EQ(reply->mime.toStdString(), c.mime) << c.name;
      EXPECT_EQ(read_fd(reply->file->get()), "bytes of " + c.name) << c.name;
    }
  }
}

TEST_F(SavedFileUrl, RefusesEverythingButASavedFileAtItsOwnPath) {
  const fs::path saved = save("sub/pic.png", "saved");
  std::ofstream(dir_ / "Desktop" / "unsaved.png") << "never saved";
  std::ofstream(dir_ / "outside" / "secret.png") << "secret";
  const fs::path linked = save("linked.png", "saved");
  fs::remove(linked);
  fs::create_symlink(dir_ / "outside" / "secret.png", linked);
  const std::string desktop = (dir_ / "Desktop").string();
  const std::string base = "hushlane://files" + desktop;

  struct Case {
    QUrl url;
    std::string expected;
  };
  const Case cases[] = {
      {saved_file_url(dir_ / "Desktop" / "unsaved.png"), "not a saved file"},
      {saved_file_url(dir_ / "outside" / "secret.png"), "not a saved file"},
      // Dots, plain or encoded, and empty parts are refused before any lookup.
      {url(base + "/sub/../sub/pic.png"), "bad path"},
      {url(base + "/../outside/secret.png"), "bad path"},
      {url(base + "/sub/%2E%2E/sub/pic.png"), "bad path"},
      {url(base + "/sub/..%2Fsub%2Fpic.png"), "bad path"},
      {url(base + "/sub/.%2Fpic.png"), "bad path"},
      {url(base + "/sub//pic.png"), "bad path"},
      {url(base + "/sub/pic.png%00"), "bad path"},
      {saved_file_url(linked), "failed to open saved file: Too many levels of symbolic links"},
      {url("hushlane://app" + saved.string()), "not a saved-file URL"},
      {url("file://" + saved.string()), "not a saved-file URL"},
      {url("hushlane://files"), "bad path"},
  };
  for (const Case& c : cases) {
    const std::string shown = c.url.toString(QUrl::FullyEncoded).toStdString();
    auto reply = open_saved_file(c.url, saved_);
    ASSERT_FALSE(reply.ok()) << shown;
    EXPECT_EQ(reply.error(), c.expected) << shown;
  }
  // The saved file itself is still served: the refusals are about the URLs, not the file.
  EXPECT_TRUE(open_saved_file(saved_file_url(saved), saved_).ok());
}

}  // namespace
}  // namespace hushlane::shell
