// Resolving request paths to the page's built assets: client routes, content types, and
// every way out of the web root refused.

#include <gtest/gtest.h>

#include <fstream>

#include "page/static_files.h"
#include "test_support.h"

namespace hushlane::page {
namespace {

namespace fs = std::filesystem;
using hushlane::testing::TempDir;

// root/ holds index.html, assets/app.js, assets/style.css, a link to a file outside,
// a link to a folder outside and a link that stays inside; outside/ holds secret.txt.
struct WebRootFixture {
  // root and outside are computed from dir, so dir must stay declared first to be initialised
  // before them.
  TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";

  // All the link targets are absolute paths into the temporary tree. escape.txt leads to a file
  // outside the root, linked leads to the folder outside it, and alias.js stays inside the root.
  WebRootFixture() {
    fs::create_directories(root / "assets");
    fs::create_directories(outside);
    std::ofstream(root / "index.html") << "<html></html>";
    std::ofstream(root / "assets" / "app.js") << "console.log(1)";
    std::ofstream(root / "assets" / "style.css") << "body{}";
    // The upper-case extension lets the test show that the type is still found as image/svg+xml.
    std::ofstream(root / "logo.SVG") << "<svg/>";
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_symlink(outside / "secret.txt", root / "escape.txt");
    fs::create_directory_symlink(outside, root / "linked");
    fs::create_symlink(root / "assets" / "app.js", root / "alias.js");
  }
};

TEST(ServeStaticFiles, ResolvesAssetsAndClientRoutes) {
  WebRootFixture f;
  // The expected paths are canonical while resolve_asset is given the raw f.root. The returned
  // file is therefore a fully resolved path; for example, /alias.js comes back as
  // root/assets/app.js.
  const fs::path root = fs::canonical(f.root);
  struct Case {
    const char* target;
    fs::path file;
    const char* type;
  };
  // Extensionless client routes, with or without a query, fall back to index.html. The query and
  // fragment are stripped, "//" and "." segments collapse, and percent escapes decode, so %61pp.js
  // becomes app.js.
  const Case cases[] = {
      {"/", root / "index.html", "text/html; charset=utf-8"},
      {"/index.html", root / "index.html", "text/html; charset=utf-8"},
      {"/setup", root / "index.html", "text/html; charset=utf-8"},
      {"/unlock?next=1", root / "index.html", "text/html; charset=utf-8"},
      {"/some/deep/route", root / "index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", root / "assets" / "app.js", "text/javascript; charset=utf-8"},
      {"/assets//./app.js?v=2#x", root / "assets" / "app.js", "text/javascript; charset=utf-8"},
      {"/assets/%61pp.js", root / "assets" / "app.js", "text/javascript; charset=utf-8"},
      {"/assets/style.css", root / "assets" / "style.css", "text/css; charset=utf-8"},
      {"/logo.SVG", root / "logo.SVG", "image/svg+xml"},
      // A link that stays inside the root is followed.
      {"/alias.js", root / "assets" / "app.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const auto lookup = resolve_asset(f.root, c.target);
    // ASSERT stops the loop at the first wrong status, so file and type are compared only when the
    // lookup was kFound.
    ASSERT_EQ(lookup.status, AssetStatus::kFound) << c.target << ": " << lookup.reason;
    EXPECT_EQ(lookup.file, c.file) << c.target;
    EXPECT_EQ(lookup.content_type, c.type) << c.target;
  }
}

TEST(ServeStaticFiles, RefusesEveryWayOutOfTheRoot) {
  WebRootFixture f;
  struct Case {
    const char* target;
    AssetStatus status;
  };
  // Malformed or escaping targets are kBadRequest: raw or encoded "..", encoded slashes,
  // backslashes, an encoded NUL, a bad escape such as %zz, an escape cut short such as %2 with one
  // hex digit, or a target without a leading slash. Links leading out of the root and existing
  // folders are kNotFound.
  const Case cases[] = {
      {"/../outside/secret.txt", AssetStatus::kBadRequest},
      {"/assets/../../outside/secret.txt", AssetStatus::kBadRequest},
      {"/%2e%2e/outside/secret.txt", AssetStatus::kBadRequest},
      {"/%2E%2E%2Foutside%2Fsecret.txt", AssetStatus::kBadRequest},
      {"/assets/..%2f..%2foutside/secret.txt", AssetStatus::kBadRequest},
      {"/..\\outside\\secret.txt", AssetStatus::kBadRequest},
      {"/assets/app.js%00.html", AssetStatus::kBadRequest},
      {"/bad%zzescape", AssetStatus::kBadRequest},
      {"/truncated%2", AssetStatus::kBadRequest},
      {"outside/secret.txt", AssetStatus::kBadRequest},
      // Symbolic links that lead out of the root, to a file or through a folder.
      {"/escape.txt", AssetStatus::kNotFound},
      {"/linked/secret.txt", AssetStatus::kNotFound},
      // An existing folder or link is never taken for a client route.
      {"/linked", AssetStatus::kNotFound},
      {"/assets", AssetStatus::kNotFound},
      {"/missing.js", AssetStatus::kNotFound},
  };
  for (const auto& c : cases) {
    const auto lookup = resolve_asset(f.root, c.target);
    EXPECT_EQ(lookup.status, c.status) << c.target;
    // No refused lookup returns a file path.
    EXPECT_TRUE(lookup.file.empty()) << c.target;
  }
}

TEST(ServeStaticFiles, MissingRootOrIndexIsNotFound) {
  TempDir dir;
  // Covers a root that does not exist, then a root with no index.html. In the second case a client
  // route such as /setup also fails, because it has no index page to fall back to.
  EXPECT_EQ(resolve_asset(dir / "absent", "/").status, AssetStatus::kNotFound);
  fs::create_directories(dir / "empty");
  EXPECT_EQ(resolve_asset(dir / "empty", "/").status, AssetStatus::kNotFound);
  EXPECT_EQ(resolve_asset(dir / "empty", "/setup").status, AssetStatus::kNotFound);
}

TEST(ServeStaticFiles, ContentTypesByExtension) {
  struct Case {
    const char* file;
    const char* type;
  };
  const Case cases[] = {
      {"a.mjs", "text/javascript; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.woff2", "font/woff2"},
      {"a.png", "image/png"},
      {"a.wasm", "application/wasm"},
      {"a.JPEG", "image/jpeg"},
      {"noextension", "application/octet-stream"},
      {"a.exe", "application/octet-stream"},
  };
  // The extension is matched without regard to case, as a.JPEG shows. Unknown extensions and names
  // without one both map to application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.file), c.type) << c.file;
  EXPECT_TRUE(is_html_type("text/html; charset=utf-8"));
  // text/htmlx is rejected, so the check is more than a plain prefix match on text/html.
  EXPECT_FALSE(is_html_type("text/htmlx"));
}

}  // namespace
}  // namespace hushlane::page
