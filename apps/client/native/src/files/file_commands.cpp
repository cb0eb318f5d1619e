#include "files/file_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "files/desktop_dir.h"
#include "files/directory_listing.h"
#include "files/file_chunk.h"
#include "files/name_text.h"
#include "files/save_file.h"

namespace hushlane::files {

void register_file_commands(bridge::CommandRegistry& registry) {
  registry.add("list_directory", {"path"},
               [](std::string path) -> Result<Json> { return list_directory(path); });

  registry.add("read_file_chunk", {"path", "offset", "length"},
               [](std::string path, std::uint64_t offset, std::uint64_t length) -> Result<Json> {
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

  registry.add("save_file", {"path", "data"},
               [](std::string path, std::vector<std::uint8_t> data) -> Result<Json> {
                 auto base = desktop_dir();
                 if (!base) return fail(kNoDesktopDir);
                 if (auto saved = save_file(path, data, *base); !saved) return saved.failure();
                 return Json(nullptr);
               });
}

}  // namespace hushlane::files
