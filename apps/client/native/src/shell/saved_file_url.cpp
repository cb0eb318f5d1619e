#include "shell/saved_file_url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app_scheme.h"

namespace hushlane::shell {

namespace {

// The image types the page previews; any other saved file is plain bytes to the web view.
QByteArray mime_for(const std::filesystem::path& path) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 6> kTypes = {{
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
  }};
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, mime] : kTypes) {
    if (ext == known) return mime;
  }
  return "application/octet-stream";
}

// An absolute path of named parts only: no "", "." or ".." part and no NUL.
bool is_plain_absolute(const std::string& path) {
  if (path.size() < 2 || path.front() != '/' || path.find('\0') != std::string::npos) {
    return false;
  }
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

QUrl saved_file_url(const std::filesystem::path& path) {
  QUrl url;
  url.setScheme(kAppScheme);
  url.setHost(kSavedFilesHost);
  // Every byte but the unreserved ones and "/" percent-encoded, so any name survives.
  url.setPath(QString::fromLatin1(QByteArray::fromStdString(path.string()).toPercentEncoding("/")),
              QUrl::StrictMode);
  return url;
}

Result<SavedFileReply> open_saved_file(const QUrl& url, const files::SavedFiles& saved) {
  if (url.scheme() != kAppScheme || url.host() != kSavedFilesHost) {
    return fail("not a saved-file URL");
  }
  // The raw bytes of the name, which need not be UTF-8.
  const std::string path =
      QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
  if (!is_plain_absolute(path)) return fail("bad path");
  auto file = saved.open(path);
  if (!file) return file.failure();
  return SavedFileReply{std::move(file).value(), mime_for(path)};
}

}  // namespace hushlane::shell
