/*
 * Reads one directory with opendir and readdir, and stats each entry relative to the open
 * directory. Visible entries are collected into Entry records, sorted, then written out as a JSON
 * array. Any readdir or fstatat error aborts the whole listing with a failure.
 */
#include "files/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "files/name_text.h"

namespace hushlane::files {

namespace {

std::string os_error(int code) { return std::system_category().message(code); }

struct Entry {
  std::string name;  // as UTF-8, invalid bytes replaced
  std::uint64_t size = 0;
  bool is_dir = false;
  std::string path;
  // The lower-cased name is used only for ordering and is not emitted.
  std::string sort_key;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

Result<Json> list_directory(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return fail("failed to read directory: " + os_error(errno));

  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell them
    // apart.
    errno = 0;
    const dirent* found = readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) return fail("failed to read entry: " + os_error(errno));
      break;
    }
    const std::string raw_name = found->d_name;
    if (raw_name == "." || raw_name == "..") continue;
    struct stat info {};
    // Calling fstatat on dirfd avoids rebuilding the path, and AT_SYMLINK_NOFOLLOW stats a link
    // itself.
    if (fstatat(dirfd(dir.get()), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail("failed to read metadata: " + os_error(errno));
    }
    if (raw_name.front() == '.') continue;
    Entry entry;
    entry.name = utf8_lossy(raw_name);
    entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.is_dir = S_ISDIR(info.st_mode);
    entry.path = utf8_lossy((std::filesystem::path(path) / raw_name).native());
    entry.sort_key = unicode_lower(entry.name);
    entries.push_back(std::move(entry));
  }

  // stable_sort keeps readdir order for entries whose keys compare equal, e.g. "Readme" and
  // "README".
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.sort_key < b.sort_key;  // byte-wise; a shorter prefix sorts first
  });

  Json listing = Json::array();
  for (const auto& e : entries) {
    Json item = Json::object();
    item["name"] = e.name;
    item["size"] = e.size;
    item["is_dir"] = e.is_dir;
    item["path"] = e.path;
    listing.push_back(std::move(item));
  }
  return listing;
}

}  // namespace hushlane::files
