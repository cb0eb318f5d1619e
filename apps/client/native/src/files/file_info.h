#pragma once
// What a sender needs to know of a file before offering it: its size and SHA-256, both taken
// from the one file that was opened (a symbolic link is followed, so a linked file is
// described by what it points to, not by the link, and reported as a link).

#include <cstdint>
#include <string>

#include "base/result.h"

namespace hushlane::files {

struct FileInfo {
  std::uint64_t size = 0;
  std::string sha256;    // lowercase hex
  bool is_link = false;  // `path` itself is a symbolic link
};

// Failures: "failed to open file: {err}", "not a regular file: {path}",
// "failed to read: {err}".
Result<FileInfo> file_info(const std::string& path);

// SHA-256 (lowercase hex) of the whole file behind `fd`, read from offset 0.
// Failure: "failed to read: {err}".
Result<std::string> sha256_of(int fd);

}  // namespace hushlane::files
