#pragma once
// Containment of written files: the place a path really names (symbolic links resolved)
// must lie inside the canonical allowed folder, component by component.

#include <filesystem>

#include "base/result.h"

namespace hushlane::files {

// True when `path` begins with every component of `base` (no partial-name matches:
// /a/bc is not inside /a/b).
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base);

// Resolves where a file saved at `path` would land (strictly inside `base`, never `base` itself),
// creating missing folders on the way only when they would be created inside `base`. Answers the
// canonical target inside the canonical `base`, or one of: "failed to create dirs: {err}", "failed
// to canonicalize path: {err}", "path has no parent directory", "path has no file name", "failed to
// canonicalize parent: {err}", "path contains a NUL character", "failed to canonicalize base dir:
// {err}", "path escapes allowed directory: {target}". A rejected path creates nothing.
Result<std::filesystem::path> resolve_save_target(const std::filesystem::path& path,
                                                  const std::filesystem::path& base);

}  // namespace hushlane::files
