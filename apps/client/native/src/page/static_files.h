#pragma once
// Resolution of a request path to a file of the page's built assets. The path is
// percent-decoded once, ".." segments are refused, and the file's real location (after
// following symbolic links) must lie inside the real web root. A path without a file
// extension that names no file is a client route (such as "/setup" or "/unlock") and
// resolves to index.html, so the page's router can take it.

#include <filesystem>
#include <string>
#include <string_view>

namespace hushlane::page {

enum class AssetStatus {
  kFound,
  kBadRequest,  // not a path this server accepts (traversal, bad escapes, ...)
  kNotFound,    // no such asset, or it lies outside the web root
};

struct AssetLookup {
  AssetStatus status = AssetStatus::kNotFound;
  std::filesystem::path file;  // the resolved file when found
  std::string content_type;    // its media type when found
  std::string reason;          // why not, otherwise (safe to show: names no real path)
};

// `target` is the path of the request, optionally followed by "?query" or "#fragment".
AssetLookup resolve_asset(const std::filesystem::path& web_root, std::string_view target);

// Media type by file extension ("text/html; charset=utf-8", "text/javascript; ...",
// ...); application/octet-stream when unknown.
std::string content_type_for(const std::filesystem::path& file);

bool is_html_type(std::string_view content_type);

}  // namespace hushlane::page
