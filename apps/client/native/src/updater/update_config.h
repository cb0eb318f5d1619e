#pragma once
// The update settings of a running program: the channel from the packaged configuration
// (`updateUrl`, `updatePublicKey`), overridden by HUSHLANE_UPDATE_URL and
// HUSHLANE_UPDATE_PUBLIC_KEY when set and not empty; the install folder is the prefix
// above the program's bin/ folder; packages are kept in the data folder's updates/.

#include <filesystem>

#include "page/packaged_config.h"
#include "updater/update_channel.h"

namespace hushlane::updater {

// `program` is the running program's file, as it was at start.
UpdateSettings update_settings(const page::PackagedConfig& config,
                               const std::filesystem::path& program);

}  // namespace hushlane::updater
