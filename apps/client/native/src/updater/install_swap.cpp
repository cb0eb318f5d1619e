/*
 * Replaces an install folder with a new tree in three steps. check_replaceable refuses any folder
 * that is not a bare package. make_incoming_dir creates a sibling folder to unpack into.
 * swap_install exchanges the two folders in one rename, then moves the old tree aside as
 * .previous.
 */
#include "updater/install_swap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

namespace hushlane::updater {

Status check_replaceable(const std::filesystem::path& dir) {
  auto refused = [&](const std::string& why) {
    return fail(dir.string() + " is not an unpacked package: " + why);
  };
  std::error_code ec;
  if (!std::filesystem::is_directory(dir / "bin", ec)) return refused("no bin/");
  static const std::set<std::string> kAllowed{"bin", "lib", "share"};
  // If the folder cannot be read, ec is set and the loop ends at once, so the check after it
  // reports that error.
  for (const auto& item : std::filesystem::directory_iterator(dir, ec)) {
    const auto name = item.path().filename().string();
    if (kAllowed.count(name) == 0) return refused("it holds " + name);
  }
  if (ec) return refused(ec.message());
  return {};
}

Result<std::filesystem::path> make_incoming_dir(const std::filesystem::path& install) {
  std::string pattern =
      (install.parent_path() / ("." + install.filename().string() + ".incoming-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("cannot write beside " + install.string() + ": " + std::strerror(errno));
  }
  // mkdtemp makes it private; it becomes the install folder.
  ::chmod(pattern.c_str(), 0755);
  return std::filesystem::path(pattern);
}

Status swap_install(const std::filesystem::path& incoming, const std::filesystem::path& install) {
  if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) != 0) {
    return fail("cannot swap the new release into " + install.string() + ": " +
                std::strerror(errno));
  }
  // `incoming` now holds the old tree.
  const std::filesystem::path previous = install.string() + ".previous";
  std::error_code ec;
  std::filesystem::remove_all(previous, ec);
  std::filesystem::rename(incoming, previous, ec);
  // If the old tree cannot be moved aside it is deleted instead. Errors here are not returned,
  // because the install path already holds the new tree.
  if (ec) std::filesystem::remove_all(incoming, ec);
  return {};
}

}  // namespace hushlane::updater
