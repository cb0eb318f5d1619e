/*
 * Maps a request target onto a file below the web root and names its media type. resolve_asset
 * strips the query and fragment, percent-decodes the path and splits it into segments. It then
 * asks regular_file_inside, which canonicalizes each candidate and checks that it lies in the
 * canonical root and is a regular file. found fills the lookup with that file and the type from
 * content_type_for.
 */
#include "page/static_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <system_error>
#include <utility>

namespace hushlane::page {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndex = "index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each '%' needs two hex digits after it: "%41" gives 'A', while "%4" at the end or "%zz" gives
// nullopt. Decoding runs only once, so "%252e" becomes the literal text "%2e".
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// True when `inner` is `outer` or lies below it; both already canonical.
bool is_within(const fs::path& outer, const fs::path& inner) {
  // Compares whole path components, so a root of /srv/web does not contain /srv/webx; o reaches
  // outer's end only when all of outer's components lead inner.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

AssetLookup refused(AssetStatus status, std::string reason) {
  AssetLookup lookup;
  lookup.status = status;
  lookup.reason = std::move(reason);
  return lookup;
}

// The canonical regular file at `candidate` when it exists inside `root`.
std::optional<fs::path> regular_file_inside(const fs::path& root, const fs::path& candidate) {
  std::error_code ec;
  const fs::path real = fs::canonical(candidate, ec);
  if (ec || !is_within(root, real)) return std::nullopt;
  if (!fs::is_regular_file(real, ec) || ec) return std::nullopt;
  return real;
}

AssetLookup found(fs::path file) {
  AssetLookup lookup;
  lookup.status = AssetStatus::kFound;
  lookup.content_type = content_type_for(file);
  lookup.file = std::move(file);
  return lookup;
}

}  // namespace

AssetLookup resolve_asset(const fs::path& web_root, std::string_view target) {
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.empty() || path.front() != '/') {
    return refused(AssetStatus::kBadRequest, "path must start with /");
  }
  const auto decoded = percent_decode(path);
  if (!decoded) return refused(AssetStatus::kBadRequest, "bad percent escape");
  // Checked after decoding, so "%00" and "%5C" are refused too; a decoded "%2F" becomes an
  // ordinary separator in the split below.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) {
    return refused(AssetStatus::kBadRequest, "bad character in path");
  }

  fs::path relative;
  std::string last;
  std::size_t start = 1;
  // Splits after the leading '/', and the <= lets the last segment end at the string's end.
  // "/a//./b/" yields relative "a/b" and last "b", and a ".." anywhere, including one decoded from
  // "%2e%2e", is refused.
  while (start <= decoded->size()) {
    std::size_t end = decoded->find('/', start);
    if (end == std::string::npos) end = decoded->size();
    const std::string segment = decoded->substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return refused(AssetStatus::kBadRequest, "path leaves the web root");
    relative /= segment;
    last = segment;
  }

  std::error_code ec;
  // The root is canonicalized on each call, so it compares component by component with the
  // canonical candidates even when the root path holds links.
  const fs::path root = fs::canonical(web_root, ec);
  if (ec || !fs::is_directory(root, ec)) {
    return refused(AssetStatus::kNotFound, "web root missing");
  }
  // "/" or a path made only of slashes and "." segments serves index.html.
  if (relative.empty()) {
    if (auto index = regular_file_inside(root, root / kIndex)) return found(*index);
    return refused(AssetStatus::kNotFound, "index.html missing");
  }
  if (auto file = regular_file_inside(root, root / relative)) return found(*file);

  // A client route: no extension and no such file. Anything that exists but is not a
  // regular file inside the root (a directory, a link out) is not taken for a route.
  const bool exists = fs::symlink_status(root / relative, ec).type() != fs::file_type::not_found;
  if (!exists && last.find('.') == std::string::npos) {
    if (auto index = regular_file_inside(root, root / kIndex)) return found(*index);
  }
  return refused(AssetStatus::kNotFound, "no such asset");
}

std::string content_type_for(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
  }};
  // extension() gives the last suffix with its dot, lower-cased here, so "bundle.min.JS" matches
  // ".js"; a file without an extension falls through to application/octet-stream.
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

bool is_html_type(std::string_view content_type) {
  // Compares the part before any ';' exactly, so "text/html; charset=utf-8" counts, while case and
  // spacing must match.
  return content_type.substr(0, content_type.find(';')) == "text/html";
}

}  // namespace hushlane::page
