#pragma once
// Listing one folder for the client layer: FileEntry objects (name, size, is_dir, path,
// in this key order), dot-names skipped, folders first, then by lower-cased name compared
// byte-wise; equal keys keep the order the system listed them in.

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace hushlane::files {

// Entries are read without following symbolic links (a link to a folder is not a folder;
// its size is the link's own). Failures: "failed to read directory: {err}",
// "failed to read entry: {err}", "failed to read metadata: {err}".
Result<Json> list_directory(const std::string& path);

}  // namespace hushlane::files
