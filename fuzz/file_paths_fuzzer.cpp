// save_file and list_directory with random names relative to the allowed folder (the
// folder received files go to). The sandbox holds traps around it: a link inside that
// points out, a sibling whose name extends the folder's, a file outside. Whatever the name,
// a save writes inside the allowed folder or nowhere, and a listing writes nothing.
//
// Input: the name, a 0xFF byte, the bytes to save; a leading 'L' lists instead of saving.
// Names are relative to the allowed folder; an absolute one is taken below the sandbox
// root, so that a write it escapes to is still seen.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "files/directory_listing.h"
#include "files/save_file.h"

namespace fs = std::filesystem;

namespace {

struct Sandbox {
  fs::path root;
  fs::path allowed;
};

const Sandbox& sandbox() {
  static const Sandbox box = [] {
    Sandbox s;
    s.root = fs::temp_directory_path() / ("hushlane-fuzz-files-" + std::to_string(::getpid()));
    fs::remove_all(s.root);
    s.allowed = s.root / "allowed";
    fs::create_directories(s.allowed);
    fs::create_directories(s.root / "allowed-sibling");
    fs::create_directories(s.root / "outside");
    return s;
  }();
  return box;
}

// The fixed traps, recreated before every input.
void reset(const Sandbox& box) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(box.allowed, ec)) fs::remove_all(entry, ec);
  fs::create_directories(box.allowed / "sub", ec);
  fs::create_directory_symlink(box.root / "outside", box.allowed / "out-link", ec);
  fs::create_symlink(box.root / "outside" / "victim", box.allowed / "file-link", ec);
  if (::chdir(box.allowed.c_str()) != 0) std::abort();
}

// Regular files below `folder` that do not lie in the allowed folder.
void check_nothing_outside(const Sandbox& box) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(box.root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec) || it->is_directory(ec)) continue;
    const auto rel = it->path().lexically_relative(box.allowed);
    if (!rel.empty() && *rel.begin() != "..") continue;
    std::cerr << "written outside the allowed folder: " << it->path() << "\n";
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sandbox& box = sandbox();
  reset(box);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool list = !input.empty() && input[0] == 'L';
  if (list) input.remove_prefix(1);
  const auto cut = input.find('\xff');
  std::string name(input.substr(0, cut));
  if (name.find('\0') != std::string::npos) return 0;  // no such path reaches the system
  if (!name.empty() && name[0] == '/') name = box.root.string() + name;
  const std::string_view bytes =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  if (list) {
    auto listing = hushlane::files::list_directory(name);
    if (!listing && listing.error().empty()) __builtin_trap();
    if (listing) (void)listing->dump();
  } else {
    const std::vector<std::uint8_t> content(bytes.begin(), bytes.end());
    auto saved = hushlane::files::save_file(name, content, box.allowed);
    if (!saved && saved.error().empty()) __builtin_trap();
  }
  check_nothing_outside(box);
  return 0;
}
