#pragma once
// File primitives of the identity store. Writes never leave a half-written file: the
// bytes go to a temporary file in the same folder, are flushed to disk and renamed into
// place. Failures carry the operating system's error text.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"
#include "base/secret.h"

namespace hushlane::identity {

// Whether the file's metadata can be read; any failure counts as absence.
bool file_exists(const std::filesystem::path& file);

// The whole file, in memory that is wiped when released.
Result<SecretBytes> read_file(const std::filesystem::path& file);

// Creates `dir` with every missing parent; an empty path (the current folder) is fine.
Status ensure_directory(const std::filesystem::path& dir);

// Replaces `file` with `bytes` in one step (temporary file, flush, rename).
Status write_file_atomic(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

Status remove_file(const std::filesystem::path& file);

// One file of a pair write.
struct FileContent {
  std::string name;
  std::span<const std::uint8_t> bytes;
};

// Replaces two files of `dir` together: after a crash at any point, the next
// settle_file_pair() leaves both old files or both new ones. Both new files are first
// written as "{name}.pending" and flushed; renaming the first into place is the commit.
Status write_file_pair(const std::filesystem::path& dir, const FileContent& first,
                       const FileContent& second);

// Name of the not yet committed half of a pair write: "{name}.pending".
std::string pending_name(const std::string& name);

// Finishes or undoes a pair write that a crash interrupted. A pending first file means
// the commit did not happen: both pending files are dropped. A pending second file alone
// means it did: the second file is renamed into place. Cheap when nothing is pending.
void settle_file_pair(const std::filesystem::path& dir, const std::string& first,
                      const std::string& second);

}  // namespace hushlane::identity
