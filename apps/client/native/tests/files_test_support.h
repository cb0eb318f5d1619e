#pragma once
// What the file command tests share: a desktop folder with a folder beside it and the file
// commands registered, reading a file back, and listing what a folder holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/command_registry.h"
#include "files/desktop_dir.h"
#include "files/file_commands.h"
#include "test_support.h"

namespace hushlane::testing {

// A fresh desktop folder (named by the environment, as the user's would be), a folder outside it
// that no command may touch, and a registry holding the file commands.
class DesktopFolderTest : public ::testing::Test {
 protected:
  DesktopFolderTest()
      : desktop_(root_.path() / "Desktop"),
        outside_(root_.path() / "outside"),
        env_(files::kDesktopDirVariable, desktop_.string()) {
    std::filesystem::create_directories(desktop_);
    std::filesystem::create_directories(outside_);
    files::register_file_commands(registry_, saved_files_);
  }

  TempDir root_;
  std::filesystem::path desktop_;
  std::filesystem::path outside_;
  ScopedEnv env_;
  files::SavedFiles saved_files_;
  bridge::CommandRegistry registry_;
};

// The bytes of the file at `path`.
inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every path under `root`, relative and sorted, to show that a refused write created nothing.
inline std::vector<std::string> tree(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out.push_back(std::filesystem::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hushlane::testing
