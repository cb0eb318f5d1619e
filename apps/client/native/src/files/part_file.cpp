/*
 * Carries a received file through its part-file life: open_part_file creates it exclusively beside
 * the target, write_part_file writes chunks at offsets, and finish_part_file or discard_part_file
 * ends it. No descriptor is kept between calls. Each step re-derives the real path with
 * checked_part (suffix, not a link, inside base) and reopens it through open_part. Finishing
 * checks size and hash, syncs, and moves the file to the first free numbered name.
 */
#include "files/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "files/file_descriptor.h"
#include "files/file_info.h"
#include "files/safe_path.h"

namespace hushlane::files {

namespace fs = std::filesystem;

namespace {

// This bounds both name searches: part names up to ".999.part" and final names up to " (999)".
constexpr int kNameAttempts = 1000;

std::string os_error(int code) { return std::system_category().message(code); }

bool has_part_suffix(const fs::path& path) {
  const std::string name = path.filename().string();
  // The name must be longer than the suffix, so "a.part" qualifies and ".part" alone does not.
  return name.size() > kPartSuffix.size() &&
         std::string_view(name).substr(name.size() - kPartSuffix.size()) == kPartSuffix;
}

// The real place of an existing part file inside `base`.
Result<fs::path> checked_part(const fs::path& part, const fs::path& base) {
  std::error_code ec;
  // symlink_status does not follow the link, so a link named "x.part" is refused even when it
  // points at a part file inside base.
  if (!has_part_suffix(part) || fs::is_symlink(fs::symlink_status(part, ec))) {
    return fail("not a part file: " + part.string());
  }
  return resolve_save_target(part, base);
}

// Opens a checked part file without following a link; it must be a plain file with one name.
Result<int> open_part(const fs::path& real, int flags) {
  const int fd = open(real.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("failed to open part file: " + os_error(errno));
  struct stat st {};
  // A second hard link means the same bytes also have another name, which may lie outside base.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return fail("not a part file: " + real.string());
  }
  return fd;
}

// Best effort: errors are ignored. The directory's fsync makes the new name itself durable.
void sync_directory(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// Moves `from` to `to` only when nothing is at `to`: EEXIST when something is.
int move_without_replacing(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE fails with EEXIST when `to` exists. EINVAL or ENOSYS mean the call is
  // unsupported, and any other errno is returned as is.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the no-replace rename: a new name is made with link(), which also
  // never replaces, then the part name goes.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  (void)unlink(from.c_str());
  return 0;
}

Result<fs::path> check_and_move(const fs::path& real_part, const fs::path& target,
                                std::uint64_t size, const std::string& sha256) {
  std::error_code ec;
  const fs::path folder = real_part.parent_path();
  // The target's parent must exist and canonicalize to the part file's own folder, so the move
  // stays within one directory.
  const fs::path target_folder = fs::canonical(target.parent_path(), ec);
  if (ec || target_folder != folder) return fail("part file and target are in different folders");
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail("path has no file name");

  auto opened = open_part(real_part, O_RDONLY);
  if (!opened) return opened.failure();
  FileDescriptor file(*opened);
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return fail("failed to open part file: " + os_error(errno));
  if (static_cast<std::uint64_t>(st.st_size) != size) {
    return fail("size mismatch: " + std::to_string(st.st_size) + " bytes, expected " +
                std::to_string(size));
  }
  if (!sha256.empty()) {
    auto hash = sha256_of(file.get());
    if (!hash) return hash.failure();
    if (*hash != sha256) return fail("hash mismatch");
  }
  // The contents are flushed before the final name appears.
  if (fsync(file.get()) != 0) return fail("failed to sync file: " + os_error(errno));
  file.close_now();

  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Attempt 0 is the target name itself, then "x (1).txt", "x (2).txt" and so on.
    const fs::path candidate = folder / numbered_name(name, attempt);
    const int error = move_without_replacing(real_part, candidate);
    if (error == 0) {
      sync_directory(folder);
      return candidate;
    }
    if (error != EEXIST) return fail("failed to rename part file: " + os_error(error));
  }
  return fail("no free name for " + name.string());
}

}  // namespace

std::string numbered_name(const fs::path& name, int attempt) {
  if (attempt == 0) return name.string();
  // "archive.tar.gz" at attempt 2 gives "archive.tar (2).gz", because the stem keeps every dot but
  // the last.
  return name.stem().string() + " (" + std::to_string(attempt) + ")" + name.extension().string();
}

Result<fs::path> open_part_file(const fs::path& target, const fs::path& base) {
  // The target is resolved, with missing folders created, before any part name is tried.
  auto real = resolve_save_target(target, base);
  if (!real) return real.failure();
  int error = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = real->filename().string();
    // For "x.txt", attempt 1 gives "x.txt.1.part".
    if (attempt > 0) name += "." + std::to_string(attempt);
    name += kPartSuffix;
    const fs::path candidate = real->parent_path() / name;
    const int fd =
        open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Only the name is handed back; later steps reopen it.
      close(fd);
      return candidate;
    }
    error = errno;
    // After 1000 taken names the error reported is EEXIST's message.
    if (error != EEXIST) break;
  }
  return fail("failed to create part file: " + os_error(error));
}

Status write_part_file(const fs::path& part, std::uint64_t offset, std::string_view data,
                       const fs::path& base) {
  auto real = checked_part(part, base);
  if (!real) return real.failure();
  auto opened = open_part(*real, O_WRONLY);
  if (!opened) return opened.failure();
  FileDescriptor file(*opened);
  std::size_t written = 0;
  while (written < data.size()) {
    // pwrite may write fewer bytes than asked, so the loop resumes from the rest. Writing past the
    // end leaves a gap that reads as zeros.
    const ssize_t n = pwrite(file.get(), data.data() + written, data.size() - written,
                             static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("failed to write: " + os_error(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  // A close can report a delayed write error, so its result counts as a write failure.
  if (file.close_now() != 0) return fail("failed to write: " + os_error(errno));
  return {};
}

Result<fs::path> finish_part_file(const fs::path& part, const fs::path& target, std::uint64_t size,
                                  const std::string& sha256, const fs::path& base) {
  auto real = checked_part(part, base);
  if (!real) return real.failure();
  auto moved = check_and_move(*real, target, size, sha256);
  // The part file is removed on every failure after checked_part succeeds.
  if (!moved) (void)unlink(real->c_str());
  return moved;
}

Status discard_part_file(const fs::path& part, const fs::path& base) {
  std::error_code ec;
  // A well-named part file that is already gone succeeds without the base checks.
  if (has_part_suffix(part) && !fs::exists(fs::symlink_status(part, ec))) return {};
  auto real = checked_part(part, base);
  if (!real) return real.failure();
  // The part file is opened only to apply open_part's checks before unlinking. ENOENT is tolerated
  // in case the file vanished in between.
  auto opened = open_part(*real, O_RDONLY);
  if (!opened) return opened.failure();
  close(*opened);
  if (unlink(real->c_str()) != 0 && errno != ENOENT) {
    return fail("failed to remove part file: " + os_error(errno));
  }
  return {};
}

}  // namespace hushlane::files
