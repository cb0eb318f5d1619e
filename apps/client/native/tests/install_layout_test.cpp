// Where the programs find the page, the configuration and the extension: relative to
// their own location, so a copy of hushlane-serve in any prefix serves what lies there.

#include "app/install_layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/json.h"
#include "base/version.h"
#include "serve_process.h"
#include "serve_test_client.h"
#include "test_support.h"

namespace hushlane::app {
namespace {

namespace fs = std::filesystem;
using hushlane::testing::http_get;
using hushlane::testing::ServeProcess;
using hushlane::testing::TempDir;

// The prefix is the parent of the program's directory, e.g. `/opt/hushlane-0.4.8/bin` gives
// `/opt/hushlane-0.4.8`. The web root, configuration and extension hang below it at fixed relative
// paths.
TEST(InstallLayout, EverythingLiesUnderThePrefixAboveTheProgram) {
  struct Case {
    const char* program_dir;
    const char* prefix;
  };
  for (const Case& c :
       {Case{"/usr/bin", "/usr"}, Case{"/opt/hushlane-0.4.8/bin", "/opt/hushlane-0.4.8"},
        Case{"/home/a/build/bin", "/home/a/build"}}) {
    const auto layout = install_layout(c.program_dir);
    const fs::path prefix(c.prefix);
    EXPECT_EQ(layout.web_root, prefix / "share/hushlane/web") << c.program_dir;
    EXPECT_EQ(layout.config_dir, prefix / "share/hushlane/config") << c.program_dir;
    EXPECT_EQ(layout.extension, prefix / "lib/hushlane/extensions/crsqlite.so") << c.program_dir;
  }
}

// `install_layout` only computes paths and needs nothing on disk. `locate_extension` answers only
// when a regular file sits at that path.
TEST(InstallLayout, TheExtensionIsFoundOnlyAsAFile) {
  TempDir dir;
  const auto layout = install_layout(dir / "bin");
  EXPECT_FALSE(locate_extension(layout).has_value());
  fs::create_directories(layout.extension);  // a folder of that name is not the extension
  EXPECT_FALSE(locate_extension(layout).has_value());
  // The directory is empty, so `fs::remove` deletes it and frees the name for the file below.
  fs::remove(layout.extension);
  std::ofstream(layout.extension) << "module";
  EXPECT_EQ(locate_extension(layout).value_or(fs::path()), layout.extension);
}

// `running_layout` starts from the running test program's own location, which the build places so
// that it matches the extension path compiled in.
TEST(InstallLayout, TheTestProgramRunsFromTheBuildFoldersBin) {
  const auto layout = running_layout();
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_EQ(layout->extension, fs::path(HUSHLANE_TEST_EXTENSION));
  EXPECT_TRUE(locate_extension(*layout).has_value());
}

// A prefix holding a copy of hushlane-serve and, unless left out, the configuration, a
// page of its own and the extension.
struct Prefix {
  // Declared first, because `program` and `layout` are built from `dir`.
  TempDir dir;
  fs::path program = dir / "bin" / "hushlane-serve";
  InstallLayout layout = install_layout(dir / "bin");

  explicit Prefix(bool with_config = true) {
    fs::create_directories(program.parent_path());
    // A copy of the built server, so it resolves its layout from this prefix and not from the
    // build folder.
    fs::copy_file(HUSHLANE_SERVE_BIN, program);
    fs::create_directories(layout.web_root);
    std::ofstream(layout.web_root / "index.html")
        << "<html><head></head><body>prefix</body></html>";
    fs::create_directories(layout.extension.parent_path());
    fs::copy_file(HUSHLANE_TEST_EXTENSION, layout.extension);
    if (with_config) fs::copy(HUSHLANE_CONFIG_DIR, layout.config_dir);
  }
};

TEST(InstallLayout, ServeUsesThePageConfigurationAndExtensionOfItsOwnPrefix) {
  Prefix prefix;
  // Port 0 lets the system choose a free port, which the server then reports in its URL.
  ServeProcess serve({"--port", "0", "--data-dir", (prefix.dir / "data").string()},
                     prefix.program.string());
  std::vector<std::string> setup;
  // `setup` collects the lines the server printed before its URL. The last one shows that the
  // extension from this prefix was loaded.
  const auto url = serve.url(&setup);
  ASSERT_TRUE(url.has_value());
  ASSERT_FALSE(setup.empty());
  EXPECT_EQ(setup.back(), "[db] cr-sqlite extension loaded, CRR enabled");
  const auto port = static_cast<unsigned short>(std::stoi(url->substr(url->rfind(':') + 1)));
  // The body matches the page written into this prefix, not the packaged page.
  EXPECT_EQ(http_get(port, "/").body, "<html><head></head><body>prefix</body></html>");
  const Json runtime = Json::parse(http_get(port, "/runtime-config.json").body, nullptr, false);
  EXPECT_EQ(runtime.value("version", ""), kVersion);
}

TEST(InstallLayout, ServeWithoutItsConfigurationNamesWhereItLooked) {
  Prefix prefix(/*with_config=*/false);
  // Both paths are single-quoted for the shell, and `2>&1` sends the error text into the pipe that
  // is read below.
  const std::string command = "'" + prefix.program.string() + "' --port 0 --data-dir '" +
                              (prefix.dir / "data").string() + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  // The server must exit with status 1 and print exactly one line naming the configuration
  // directory it looked in.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output, "hushlane-serve: packaged configuration not found in " +
                        prefix.layout.config_dir.string() + "\n");
}

}  // namespace
}  // namespace hushlane::app
