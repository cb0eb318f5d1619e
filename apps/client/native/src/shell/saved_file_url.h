#pragma once
// The desktop window's URL for a file received and saved during this run,
// hushlane://files{absolute path, each part percent-encoded}: the page shows such a file (an
// image preview) through it. Only files in the run's SavedFiles are served, and only while
// the file at that path is still the one that was saved.

#include <QByteArray>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "base/result.h"
#include "files/file_descriptor.h"
#include "files/saved_files.h"

namespace hushlane::shell {

inline constexpr const char* kSavedFilesHost = "files";

// hushlane://files{path} for an absolute `path`.
QUrl saved_file_url(const std::filesystem::path& path);

struct SavedFileReply {
  std::unique_ptr<files::FileDescriptor> file;  // open for reading at offset 0
  QByteArray mime;                              // by the name's extension
};

// Opens the file a hushlane://files URL names. Failures: "not a saved-file URL", "bad path"
// (relative, empty parts, "." or "..", NUL), and those of SavedFiles::open.
Result<SavedFileReply> open_saved_file(const QUrl& url, const files::SavedFiles& saved);

}  // namespace hushlane::shell
