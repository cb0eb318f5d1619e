/*
 * Computes the size and SHA-256 of a file to be offered, taking both from one open descriptor.
 * file_info requires a regular file, hashes it through sha256_of, and rejects the file when its
 * size or modification time changed during hashing. The link flag comes from a separate lstat of
 * the path.
 */
#include "files/file_info.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

#include "base/hex.h"
#include "files/file_descriptor.h"

namespace hushlane::files {

namespace {

constexpr std::size_t kHashBlock = 1 << 20;

}  // namespace

Result<std::string> sha256_of(int fd) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(kHashBlock);
  off_t offset = 0;
  for (;;) {
    // pread takes an explicit offset, so hashing always starts at 0 and leaves the descriptor's
    // position unused.
    const ssize_t got = pread(fd, block.data(), block.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("failed to read: " + std::system_category().message(errno));
    }
    // End of file; an empty file yields the hash of no bytes.
    if (got == 0) break;
    crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(got));
    offset += got;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return to_hex(std::span<const std::uint8_t>(digest, sizeof digest));
}

Result<FileInfo> file_info(const std::string& path) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return fail("failed to open file: " + std::system_category().message(errno));
  }
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("not a regular file: " + path);
  }
  auto hash = sha256_of(file.get());
  if (!hash) return hash.failure();
  // The size is what was hashed, so the two always describe the same bytes.
  struct stat after {};
  if (fstat(file.get(), &after) != 0 || after.st_size != st.st_size ||
      after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
    return fail("failed to read: file changed while it was read");
  }
  struct stat own {};
  // A failing lstat counts as not a link.
  const bool is_link = lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  return FileInfo{static_cast<std::uint64_t>(st.st_size), std::move(hash).value(), is_link};
}

}  // namespace hushlane::files
