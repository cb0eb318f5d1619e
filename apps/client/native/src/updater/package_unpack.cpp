#include "updater/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hushlane::updater {

namespace {

constexpr std::size_t kMaxMembers = 100000;
constexpr std::int64_t kMaxUnpackedBytes = std::int64_t{4} << 30;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The components of a relative member path; fails on an absolute path or `..`.
Result<std::vector<std::string>> components(std::string_view path) {
  if (path.empty()) return fail("a member without a name");
  if (path.front() == '/') return fail("absolute member `" + std::string(path) + "`");
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    if (part == "..") return fail("member `" + std::string(path) + "` leaves the folder");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Whether a symbolic link at `member` (components below the top folder) pointing at
// `target` stays inside the tree: relative, climbing with leading `..` no higher than the
// top folder, then only going down. Every folder above a member is a real folder (members
// under a link are refused), so a link resolves inside the tree however it is reached.
bool link_stays_inside(const std::vector<std::string>& member, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  auto depth = static_cast<std::ptrdiff_t>(member.size()) - 1;  // the folder holding the link
  bool descending = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    const auto end = std::min(target.find('/', start), target.size());
    const auto part = target.substr(start, end - start);
    if (part == "..") {
      if (descending || --depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      descending = true;
    }
    start = end + 1;
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

Status copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return fail(archive_error_string(in));
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return fail(archive_error_string(out));
    }
  }
}

Status unpack(const std::filesystem::path& package, const std::filesystem::path& into) {
  Reader reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail(archive_error_string(reader.get()));
  }
  // Members are written to paths under `into` made here from names checked below, so
  // libarchive is not asked to refuse absolute paths or links in the path: `into`'s own
  // parents may well be links, which are none of the package's business.
  Writer writer(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  std::string top;
  std::set<std::string> written;  // paths below the top folder
  std::set<std::string> links;
  std::size_t members = 0;
  std::int64_t total = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(archive_error_string(reader.get()));
    if (++members > kMaxMembers) return fail("too many members");
    const char* name = archive_entry_pathname(entry);
    auto parts = components(name != nullptr ? name : "");
    if (!parts) return parts.failure();
    if (parts->empty()) return fail("a member without a name");
    if (top.empty()) top = parts->front();
    if (parts->front() != top) return fail("more than one top folder");

    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr) {
      return fail("hard link member `" + std::string(name) + "`");
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      std::vector<std::string> below(parts->begin() + 1, parts->end());
      if (below.empty() || target == nullptr || !link_stays_inside(below, target)) {
        return fail("link member `" + std::string(name) + "` points outside the folder");
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("member `" + std::string(name) + "` is not a file, folder or link");
    }
    if (parts->size() == 1) {
      if (type != AE_IFDIR) return fail("the package does not hold one top folder");
      continue;  // the top folder itself is `into`
    }
    const std::string relative = joined(*parts, 1);
    if (!written.insert(relative).second) return fail("member `" + relative + "` comes twice");
    std::string folder;  // each folder above the member
    for (std::size_t i = 1; i + 1 < parts->size(); ++i) {
      folder += (folder.empty() ? "" : "/") + (*parts)[i];
      if (links.count(folder) != 0) {
        return fail("member `" + std::string(name) + "` lies under a link");
      }
    }
    if (type == AE_IFLNK) links.insert(relative);
    total += archive_entry_size(entry);
    if (total > kMaxUnpackedBytes) return fail("the unpacked tree is too large");

    archive_entry_set_pathname(entry, (into / relative).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return fail(archive_error_string(writer.get()));
    }
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return fail(archive_error_string(writer.get()));
    }
  }
  if (top.empty()) return fail("the package is empty");
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return fail(archive_error_string(writer.get()));
  }
  return {};
}

}  // namespace

Status unpack_package(const std::filesystem::path& package, const std::filesystem::path& into) {
  auto done = unpack(package, into);
  if (!done) return fail("unpacking the update failed: " + done.error());
  return {};
}

}  // namespace hushlane::updater
