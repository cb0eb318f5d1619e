#pragma once
// The file access commands used by file transfer: list_directory, read_file_chunk,
// get_downloads_dir and save_file. They hold no lock and keep no state between calls;
// writing is confined to the desktop folder (desktop_dir.h).

#include "bridge/command_registry.h"

namespace hushlane::files {

inline constexpr const char* kNoDesktopDir = "could not determine desktop directory";

void register_file_commands(bridge::CommandRegistry& registry);

}  // namespace hushlane::files
