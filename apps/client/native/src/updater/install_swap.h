#pragma once
// Putting an unpacked release in place of the running install folder in one step: the
// new tree (a sibling folder) and the install folder trade places by one
// renameat2(RENAME_EXCHANGE), so the install path always holds a whole tree; the old tree
// is then kept as `{install}.previous` (replacing an older one).

#include <filesystem>

#include "base/result.h"

namespace hushlane::updater {

// Whether `dir` is a folder the updater may replace: an unpacked package, holding bin/ and
// nothing besides bin/, lib/ and share/ (a build tree or a system prefix such as /usr is
// not one). Fails naming what makes it not one.
Status check_replaceable(const std::filesystem::path& dir);

// Creates a new empty sibling folder of `install` to unpack into (`.{name}.incoming-XXXXXX`).
// Fails when the folder above `install` cannot be written.
Result<std::filesystem::path> make_incoming_dir(const std::filesystem::path& install);

// Swaps `incoming` into `install`; the old tree ends up in `{install}.previous`.
Status swap_install(const std::filesystem::path& incoming, const std::filesystem::path& install);

}  // namespace hushlane::updater
