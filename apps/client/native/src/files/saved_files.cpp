/*
 * Keeps, for each saved path, the identity of the file found there at save time, and reopens a
 * path only while the file there still matches it. remember lstats the path and, under the mutex,
 * stores device, inode, size, nanosecond modification time and an insertion counter. open copies
 * the entry under the mutex, then opens and fstats outside it and compares the two. The map holds
 * at most kLimit entries, and the entry with the lowest counter is evicted first.
 */
#include "files/saved_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace hushlane::files {

namespace {

std::string os_error(int code) { return std::system_category().message(code); }

long long mtime_ns_of(const struct stat& st) {
  // Seconds and nanoseconds are combined into one count, so two writes within the same second but
  // at different sub-second times still compare unequal.
  return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

}  // namespace

Status SavedFiles::remember(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail("failed to stat saved file: " + os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file: " + path.string());
  std::lock_guard lock(mutex_);
  // Eviction happens only when a new path arrives at the limit; recording a known path again
  // overwrites its entry in place with a fresh counter.
  if (files_.size() >= kLimit && files_.find(path) == files_.end()) {
    auto oldest = std::min_element(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
      return a.second.order < b.second.order;
    });
    files_.erase(oldest);
  }
  files_[path] = Identity{st.st_dev, st.st_ino, st.st_size, mtime_ns_of(st), next_order_++};
  return {};
}

Result<std::unique_ptr<FileDescriptor>> SavedFiles::open(const std::filesystem::path& path) const {
  Identity saved;
  {
    std::lock_guard lock(mutex_);
    auto found = files_.find(path);
    if (found == files_.end()) return fail("not a saved file");
    saved = found->second;
  }
  // Non-blocking, so a pipe put in the file's place cannot hang the caller; it fails the check.
  auto fd = std::make_unique<FileDescriptor>(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd->get() < 0) return fail("failed to open saved file: " + os_error(errno));
  struct stat st {};
  // fstat on the opened descriptor, not on the path, examines the very file that was opened, so a
  // swap between the check and the open cannot pass.
  if (::fstat(fd->get(), &st) != 0) return fail("failed to open saved file: " + os_error(errno));
  // order is 0 here; operator== ignores it.
  const Identity now{st.st_dev, st.st_ino, st.st_size, mtime_ns_of(st), 0};
  if (!S_ISREG(st.st_mode) || !(now == saved)) return fail("saved file has changed");
  return fd;
}

}  // namespace hushlane::files
