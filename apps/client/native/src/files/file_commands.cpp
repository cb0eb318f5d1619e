/*
 * Registers the file-transfer commands on a bridge command registry; each command turns its named
 * arguments into a call into the files layer, and that call's result into Json or its failure.
 * Every command that writes first asks write_base for the desktop folder and passes it down as the
 * containment base. The reading commands (list_directory, read_file_chunk, file_info) use the path
 * as given. The only state shared between calls is the SavedFiles reference captured by
 * finish_part_file and save_file, which records each saved path.
 */
#include "files/file_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "files/desktop_dir.h"
#include "files/directory_listing.h"
#include "files/file_chunk.h"
#include "files/file_info.h"
#include "files/name_text.h"
#include "files/part_file.h"
#include "files/save_file.h"
#include "files/saved_files.h"

namespace hushlane::files {

namespace {

// The folder every write is confined to.
Result<std::filesystem::path> write_base() {
  // The folder is looked up again on every call, and a missing one is reported as kNoDesktopDir
  // rather than as desktop_dir's own failure.
  auto dir = desktop_dir();
  if (!dir) return fail(kNoDesktopDir);
  return *dir;
}

void register_part_file_commands(bridge::CommandRegistry& registry, SavedFiles& saved_files) {
  // The camel-case keys are what the caller reads, not the struct's field names.
  registry.add("file_info", {"path"}, [](std::string path) -> Result<Json> {
    auto info = file_info(path);
    if (!info) return info.failure();
    return Json{{"size", info->size}, {"sha256", info->sha256}, {"isLink", info->is_link}};
  });

  registry.add("open_part_file", {"path"}, [](std::string path) -> Result<Json> {
    auto base = write_base();
    if (!base) return base.failure();
    auto part = open_part_file(path, *base);
    if (!part) return part.failure();
    // The caller sends this text back as partPath for the later write, finish and discard
    // commands.
    return Json(utf8_lossy(part->native()));
  });

  registry.add("write_part_file", {"partPath", "offset", "data"},
               [](std::string part, std::uint64_t offset, std::string data) -> Result<Json> {
                 // The data is decoded before write_part_chunk checks its size, so the limit
                 // applies to raw bytes: 262144 bytes arrive as up to 349528 base64 characters.
                 auto bytes = from_base64(data);
                 if (!bytes) return bytes.failure();
                 if (auto written = write_part_chunk(part, offset, *bytes); !written) {
                   return written.failure();
                 }
                 return Json(nullptr);
               });

  registry.add("finish_part_file", {"partPath", "path", "size", "sha256"},
               [&saved_files](std::string part, std::string path, std::uint64_t size,
                              std::string sha256) -> Result<Json> {
                 auto base = write_base();
                 if (!base) return base.failure();
                 auto saved = finish_part_file(part, path, size, sha256, *base);
                 if (!saved) return saved.failure();
                 // The file is saved either way; only its preview depends on this.
                 (void)saved_files.remember(*saved);
                 // This can differ from `path` when that name was taken, for example "x (1).txt"
                 // for "x.txt".
                 return Json(utf8_lossy(saved->native()));
               });

  registry.add("discard_part_file", {"partPath"}, [](std::string part) -> Result<Json> {
    auto base = write_base();
    if (!base) return base.failure();
    if (auto removed = discard_part_file(part, *base); !removed) return removed.failure();
    return Json(nullptr);
  });
}

}  // namespace

Status write_part_chunk(const std::string& part, std::uint64_t offset, std::string_view bytes) {
  // The size is checked before the folder lookup or any file access, so an oversized chunk touches
  // nothing.
  if (bytes.size() > kMaxChunkBytes) return fail("chunk too large");
  auto base = write_base();
  if (!base) return base.failure();
  return write_part_file(part, offset, bytes, *base);
}

void register_file_commands(bridge::CommandRegistry& registry, SavedFiles& saved_files) {
  registry.add("list_directory", {"path"},
               [](std::string path) -> Result<Json> { return list_directory(path); });

  registry.add("read_file_chunk", {"path", "offset", "length"},
               [](std::string path, std::uint64_t offset, std::uint64_t length) -> Result<Json> {
                 // The bytes go out as base64 text, the form the Json result carries.
                 auto chunk = read_file_chunk_base64(path, offset, length);
                 if (!chunk) return chunk.failure();
                 return Json(std::move(chunk).value());
               });

  // Received files go to the desktop folder, so that is the "downloads" folder.
  registry.add("get_downloads_dir", {}, []() -> Result<Json> {
    auto dir = desktop_dir();
    if (!dir) return fail(kNoDesktopDir);
    return Json(utf8_lossy(dir->native()));
  });

  register_part_file_commands(registry, saved_files);

  registry.add("save_file", {"path", "data"},
               [&saved_files](std::string path, std::vector<std::uint8_t> data) -> Result<Json> {
                 auto base = write_base();
                 if (!base) return base.failure();
                 // Unlike finish_part_file, this answers null and not the final path.
                 auto saved = save_file(path, data, *base);
                 if (!saved) return saved.failure();
                 (void)saved_files.remember(*saved);
                 return Json(nullptr);
               });
}

}  // namespace hushlane::files
