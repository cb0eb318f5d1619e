#include "files/safe_path.h"

#include <system_error>
#include <vector>

namespace hushlane::files {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    if (!part.empty()) out.push_back(part);  // a trailing separator adds an empty one
  }
  return out;
}

// Creates the folders missing before `path`'s file name, but only when the lexically
// resolved parent starts with `base` and the folders would really be made inside it: the
// existing part of the parent is resolved through its symbolic links first, so a link
// inside `base` that points elsewhere cannot carry the creation outside.
Status create_parent_inside(const fs::path& path, const fs::path& base) {
  const fs::path parent = path.parent_path();
  if (parent.empty() ||
      !starts_with_components(parent.lexically_normal(), base.lexically_normal())) {
    return {};
  }
  std::error_code ec;
  const fs::path real_parent = fs::weakly_canonical(parent, ec);
  if (ec) return {};  // left to the canonicalization below to report
  const fs::path real_base = fs::weakly_canonical(base, ec);
  if (ec || !starts_with_components(real_parent, real_base)) return {};
  fs::create_directories(real_parent, ec);
  if (ec) return fail("failed to create dirs: " + ec.message());
  return {};
}

}  // namespace

bool starts_with_components(const fs::path& path, const fs::path& base) {
  const auto p = components(path);
  const auto b = components(base);
  if (b.size() > p.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (p[i] != b[i]) return false;
  }
  return true;
}

Result<fs::path> resolve_save_target(const fs::path& path, const fs::path& base) {
  // The system calls would stop reading the name at a NUL, so it would name another file.
  if (path.native().find('\0') != std::string::npos) return fail("path contains a NUL character");
  if (auto made = create_parent_inside(path, base); !made) return made.failure();

  std::error_code ec;
  fs::path target;
  if (fs::exists(path, ec)) {
    target = fs::canonical(path, ec);
    if (ec) return fail("failed to canonicalize path: " + ec.message());
  } else {
    const fs::path parent = path.parent_path();
    const fs::path name = path.filename();
    if (path.empty() || path == path.root_path()) return fail("path has no parent directory");
    if (name.empty() || name == "." || name == "..") return fail("path has no file name");
    const fs::path real_parent = fs::canonical(parent, ec);
    if (ec) {
      // A parent that does not exist outside the folder is still an escape, and is
      // reported as one.
      std::error_code weak_ec;
      const fs::path weak_target = fs::weakly_canonical(parent, weak_ec) / name;
      const fs::path weak_base = fs::weakly_canonical(base, weak_ec);
      if (!weak_ec && !parent.empty() && !starts_with_components(weak_target, weak_base)) {
        return fail("path escapes allowed directory: " + weak_target.string());
      }
      return fail("failed to canonicalize parent: " + ec.message());
    }
    target = real_parent / name;
  }

  const fs::path real_base = fs::canonical(base, ec);
  if (ec) return fail("failed to canonicalize base dir: " + ec.message());
  // Strictly inside: a path naming the folder itself (".", "sub/..") would put the temporary
  // file beside the folder, outside it.
  if (!starts_with_components(target, real_base) || target == real_base) {
    return fail("path escapes allowed directory: " + target.string());
  }
  return target;
}

}  // namespace hushlane::files
