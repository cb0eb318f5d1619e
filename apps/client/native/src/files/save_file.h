#pragma once
// Saving a received file into the desktop folder, atomically: the bytes go to a temporary
// sibling ("photo.jpg" is written as "photo.tmp"), are flushed to stable storage and the
// temporary file is renamed over the target. A failed save leaves an existing target as it
// was and removes its temporary file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"

namespace hushlane::files {

// The temporary sibling tried first for `target`: its extension replaced by "tmp".
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// Writes `data` to `path`, which must resolve inside `base` (see safe_path.h). The temporary
// file is created exclusively and never through a symbolic link; when the usual sibling name
// is taken by another file, a numbered one ("photo.1.tmp", ...) is used instead of
// truncating it. Failures: those of resolve_save_target, "failed to create temp file: {err}",
// "failed to write: {err}", "failed to sync file: {err}", "failed to rename temp file: {err}".
// Answers the path the file was saved at (canonical, inside `base`).
Result<std::filesystem::path> save_file(const std::filesystem::path& path,
                                        const std::vector<std::uint8_t>& data,
                                        const std::filesystem::path& base);

}  // namespace hushlane::files
