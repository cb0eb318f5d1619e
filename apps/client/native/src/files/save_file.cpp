/*
 * Saves bytes to a path inside a base folder by writing a fresh temporary sibling and renaming it
 * over the target. save_file resolves the target. create_temp opens an exclusively created
 * temporary file. write_and_replace writes, fsyncs, closes and renames it, and sync_directory then
 * fsyncs the parent folder so the rename itself reaches storage. A TempFile carries the temporary
 * path and descriptor between these steps: write_and_replace sets the descriptor to -1 once
 * closed, and save_file unlinks the path when that step fails.
 */
#include "files/save_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "files/safe_path.h"

namespace hushlane::files {

namespace fs = std::filesystem;

namespace {

// Numbered alternatives tried when the usual temporary name is taken.
constexpr int kTempNameAttempts = 100;

std::string os_error(int code) { return std::system_category().message(code); }

// The temporary file being written: its path, kept for the rename or the unlink, and its open
// descriptor, which is -1 once closed.
struct TempFile {
  fs::path path;
  int fd = -1;
};

Result<TempFile> create_temp(const fs::path& target) {
  int error = 0;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    // Attempt 0 uses the plain sibling, "photo.tmp"; attempt 3 replaces the ".tmp" extension with
    // "3.tmp", giving "photo.3.tmp".
    fs::path candidate = temp_sibling(target);
    if (attempt > 0) {
      candidate.replace_extension(std::to_string(attempt) + ".tmp");
    }
    // O_EXCL refuses a name that already exists and O_NOFOLLOW refuses a symbolic link as the
    // final component, so no existing file is opened or truncated; the process umask reduces mode
    // 0666.
    const int fd =
        open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{candidate, fd};
    error = errno;
    // Only a taken name moves on to the next number; any other error stops at once. After 100
    // taken names, the last EEXIST is the reported error.
    if (error != EEXIST) break;
  }
  return fail("failed to create temp file: " + os_error(error));
}

Status write_all(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      // A write interrupted by a signal is retried, and a short write advances the offset and
      // loops until every byte is written.
      if (errno == EINTR) continue;
      return fail("failed to write: " + os_error(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Makes the rename itself durable; a failure here changes nothing already done.
void sync_directory(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// Writes, flushes and renames; closes the descriptor on every path.
Status write_and_replace(TempFile& temp, const std::vector<std::uint8_t>& data,
                         const fs::path& target) {
  Status written = write_all(temp.fd, data);
  if (written && fsync(temp.fd) != 0) written = fail("failed to sync file: " + os_error(errno));
  const int closed = close(temp.fd);
  // errno is captured right after close, before later calls can change it, and the descriptor is
  // marked closed whatever close answered, so it is never closed twice.
  const int close_error = errno;
  temp.fd = -1;
  // A write or sync failure is reported in preference to a close failure.
  if (!written) return written;
  if (closed != 0) return fail("failed to sync file: " + os_error(close_error));
  if (std::rename(temp.path.c_str(), target.c_str()) != 0) {
    return fail("failed to rename temp file: " + os_error(errno));
  }
  return {};
}

}  // namespace

fs::path temp_sibling(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension("tmp");
  return temp;
}

Result<fs::path> save_file(const fs::path& path, const std::vector<std::uint8_t>& data,
                           const fs::path& base) {
  auto target = resolve_save_target(path, base);
  if (!target) return target.failure();

  auto temp = create_temp(*target);
  if (!temp) return temp.failure();

  if (auto done = write_and_replace(*temp, data, *target); !done) {
    (void)unlink(temp->path.c_str());
    return done.failure();
  }
  sync_directory(target->parent_path());
  return *target;
}

}  // namespace hushlane::files
