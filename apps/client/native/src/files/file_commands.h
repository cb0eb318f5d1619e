#pragma once
// The file access commands used by file transfer: list_directory, read_file_chunk,
// get_downloads_dir, save_file, and the streaming ones: file_info (size and SHA-256 of a file
// to send) and open_part_file, write_part_file, finish_part_file, discard_part_file (a
// received file written piece by piece, see part_file.h). Writing is confined to the desktop
// folder (desktop_dir.h); the one state they keep is `saved_files`, where every file that
// finish_part_file or save_file saved is recorded (saved_files.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/command_registry.h"
#include "files/saved_files.h"

namespace hushlane::files {

inline constexpr const char* kNoDesktopDir = "could not determine desktop directory";

void register_file_commands(bridge::CommandRegistry& registry, SavedFiles& saved_files);

// write_part_file's work on raw bytes (at most kMaxChunkBytes), for every transport: the
// command itself and serve mode's binary chunk frames. Failures: as write_part_file in
// part_file.h, kNoDesktopDir, "chunk too large".
Status write_part_chunk(const std::string& part, std::uint64_t offset, std::string_view bytes);

}  // namespace hushlane::files
