#pragma once
// Receiving a file piece by piece: a part file is created beside the file's final place in
// the desktop folder, written at offsets as chunks arrive, and either finished (size and
// SHA-256 checked, flushed, moved to a free name that replaces nothing) or discarded. Every
// path is checked as save_file checks it (safe_path.h) and must lie strictly inside the
// folder; part files are opened without following symbolic links and only when they are
// plain files with a single name.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hushlane::files {

inline constexpr std::string_view kPartSuffix = ".part";

// Creates, exclusively, an empty part file for a file to be saved at `target` inside
// `base`: "{name}.part", or "{name}.{n}.part" when that is taken. Answers its path.
// Failures: those of resolve_save_target, "failed to create part file: {err}".
Result<std::filesystem::path> open_part_file(const std::filesystem::path& target,
                                             const std::filesystem::path& base);

// Writes `data` at `offset` of an existing part file. Failures: "not a part file: {path}",
// those of resolve_save_target, "failed to open part file: {err}", "failed to write: {err}".
Status write_part_file(const std::filesystem::path& part, std::uint64_t offset,
                       std::string_view data, const std::filesystem::path& base);

// Checks that the part file holds exactly `size` bytes whose SHA-256 is `sha256` (lowercase
// hex; an empty text skips the hash check), flushes it and moves it to `target`'s name in the
// same folder, or to the first free "{stem} (n){ext}" — an existing file is never replaced.
// Answers the final path. On every failure the part file is removed, so nothing is left.
// Failures: as write_part_file, "part file and target are in different folders",
// "size mismatch: {got} bytes, expected {size}", "hash mismatch", "failed to sync file: {err}",
// "failed to rename part file: {err}", "no free name for {name}".
Result<std::filesystem::path> finish_part_file(const std::filesystem::path& part,
                                               const std::filesystem::path& target,
                                               std::uint64_t size, const std::string& sha256,
                                               const std::filesystem::path& base);

// Removes a part file; one that is already gone is not an error.
// Failures: as write_part_file, "failed to remove part file: {err}".
Status discard_part_file(const std::filesystem::path& part, const std::filesystem::path& base);

// The name tried as the `attempt`-th alternative for `name`: attempt 0 is `name` itself,
// then "x (1).txt", "x (2).txt", ...
std::string numbered_name(const std::filesystem::path& name, int attempt);

}  // namespace hushlane::files
