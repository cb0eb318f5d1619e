/*
 * Implements the identity store's file primitives over POSIX calls. Every write goes through
 * write_and_flush, which recreates the file with owner-only permissions, writes until every byte
 * is out and fsyncs it; a rename then puts the file in place, and sync_directory makes that rename
 * durable. write_file_atomic does this for one file through a ".tmp" sibling. write_file_pair does
 * it for two files through ".pending" siblings, and the rename of the first file is the commit.
 * settle_file_pair resolves the pending files an interrupted pair write leaves behind, and
 * write_file_pair runs it before it starts.
 */
#include "identity/files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace hushlane::identity {

namespace {

namespace fs = std::filesystem;

std::string os_error(int code) { return std::system_category().message(code); }

// A bare file name has an empty parent, so "." is used to give open() a real folder to sync.
fs::path folder_of(const fs::path& file) {
  fs::path parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Makes renames and new names in `dir` durable. Some file systems cannot sync a folder;
// that is not an error worth failing a write for.
void sync_directory(const fs::path& dir) {
  // O_DIRECTORY makes the open fail on anything but a folder; a failed open is ignored, as a
  // failed fsync is.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Writes `bytes` to a fresh `file` (any old one is removed first) and flushes it.
Status write_and_flush(const fs::path& file, std::span<const std::uint8_t> bytes) {
  (void)::unlink(file.c_str());
  // Mode 0600 takes effect only because the old file was unlinked just before; O_CREAT does not
  // change the mode of a file that already exists.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may store fewer bytes than asked. The loop resumes from `done`, and EINTR retries the
    // same call.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close(), which may overwrite it.
      const int code = errno;
      ::close(fd);
      return fail(os_error(code));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before close so it is on disk before any rename can expose the file.
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(os_error(code));
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

Status rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
  return {};
}

fs::path pending(const fs::path& dir, const std::string& name) { return dir / pending_name(name); }

}  // namespace

std::string pending_name(const std::string& name) { return name + ".pending"; }

bool file_exists(const fs::path& file) {
  struct stat info;
  return ::stat(file.c_str(), &info) == 0;
}

Result<SecretBytes> read_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  SecretBytes bytes;
  struct stat info;
  // The size from fstat only reserves capacity; the loop reads until end of file, so the whole
  // file is read even if the size is unknown or zero.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  // The stack buffer holds key bytes, so it is zeroed on the error path as well as on the normal
  // path.
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      sodium_memzero(chunk, sizeof chunk);
      return fail(os_error(code));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  sodium_memzero(chunk, sizeof chunk);
  return bytes;
}

Status ensure_directory(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(error.message());
  return {};
}

Status write_file_atomic(const fs::path& file, std::span<const std::uint8_t> bytes) {
  fs::path temporary = file;
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the target in one step.
  temporary += ".tmp";
  if (auto written = write_and_flush(temporary, bytes); !written) {
    (void)::unlink(temporary.c_str());
    return written;
  }
  if (auto renamed = rename_file(temporary, file); !renamed) {
    (void)::unlink(temporary.c_str());
    return renamed;
  }
  sync_directory(folder_of(file));
  return {};
}

Status remove_file(const fs::path& file) {
  if (::unlink(file.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Status write_file_pair(const fs::path& dir, const FileContent& first, const FileContent& second) {
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  // Resolves a pair write that an earlier crash left behind, so the pending names are free before
  // they are reused.
  settle_file_pair(dir, first.name, second.name);
  const fs::path first_pending = pending(dir, first.name);
  const fs::path second_pending = pending(dir, second.name);
  auto abandon = [&] {
    // Second before first, so that a crash here never looks like a commit.
    (void)::unlink(second_pending.c_str());
    (void)::unlink(first_pending.c_str());
    sync_directory(folder);
  };
  // The first pending file must exist on disk before the second can appear.
  if (auto written = write_and_flush(first_pending, first.bytes); !written) {
    abandon();
    return written;
  }
  // Syncing here makes the first pending name durable before the second file exists, so a lone
  // second pending file can only mean a commit.
  sync_directory(folder);
  if (auto written = write_and_flush(second_pending, second.bytes); !written) {
    abandon();
    return written;
  }
  sync_directory(folder);
  // Commit point.
  if (auto renamed = rename_file(first_pending, dir / first.name); !renamed) {
    abandon();
    return renamed;
  }
  sync_directory(folder);
  // Committed: should this rename fail, the next settle_file_pair() finishes it.
  if (auto renamed = rename_file(second_pending, dir / second.name); !renamed) return renamed;
  sync_directory(folder);
  return {};
}

void settle_file_pair(const fs::path& dir, const std::string& first, const std::string& second) {
  const fs::path first_pending = pending(dir, first);
  const fs::path second_pending = pending(dir, second);
  // Example: a crash after both pending writes but before the commit leaves first.pending present,
  // so both are dropped and the old pair stays.
  if (file_exists(first_pending)) {
    (void)::unlink(second_pending.c_str());
    (void)::unlink(first_pending.c_str());
  } else if (file_exists(second_pending)) {
    (void)rename_file(second_pending, dir / second);
  } else {
    return;
  }
  sync_directory(dir.empty() ? fs::path(".") : dir);
}

}  // namespace hushlane::identity
