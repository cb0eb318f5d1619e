#pragma once
// The files this run has received and saved (finish_part_file, save_file), and nothing else:
// the desktop window shows such a file to the page through its own URL, and only while the
// file at that path is still the one that was saved. Thread-safe: the command thread records,
// the GUI thread opens.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "files/file_descriptor.h"

namespace hushlane::files {

class SavedFiles {
 public:
  // At most this many files are remembered; recording one more forgets the oldest.
  static constexpr std::size_t kLimit = 4096;

  // Records the plain file now at `path` (absolute, as the save answered it) as saved.
  // Failures: "failed to stat saved file: {err}", "not a regular file: {path}".
  Status remember(const std::filesystem::path& path);

  // Opens a remembered file for reading, never through a symbolic link, and only when it is
  // still the same file (device, inode, size and modification time as saved). Failures:
  // "not a saved file", "failed to open saved file: {err}", "saved file has changed".
  Result<std::unique_ptr<FileDescriptor>> open(const std::filesystem::path& path) const;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    std::size_t order = 0;  // when it was recorded, to forget the oldest first
    bool operator==(const Identity& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             mtime_ns == other.mtime_ns;
    }
  };

  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Identity> files_;
  std::size_t next_order_ = 0;
};

}  // namespace hushlane::files
