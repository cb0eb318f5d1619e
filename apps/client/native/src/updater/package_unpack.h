#pragma once
// Unpacking an update package: a .tar.gz holding one top folder with the install tree
// (bin/, lib/, share/), as scripts/package makes it. The top folder is dropped, so `into`
// becomes the new install folder. Only folders, regular files and symbolic links that
// stay inside the tree are taken; an absolute member, a `..` component, a link pointing
// outward, a member under a link or given twice, a hard link, a device or a second top
// folder refuses the whole package.
// Permissions keep their read/write/execute bits, never set-id bits.

#include <filesystem>

#include "base/result.h"

namespace hushlane::updater {

// `into` is an empty folder. On failure it may hold part of the tree (the
// caller removes it). Fails with "unpacking the update failed: {why}".
Status unpack_package(const std::filesystem::path& package, const std::filesystem::path& into);

}  // namespace hushlane::updater
