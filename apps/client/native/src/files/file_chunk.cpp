/*
 * Reads a bounded slice of a file and converts bytes to and from standard base64 with libsodium.
 * read_file_chunk_base64 chains the steps: open, seek to the offset, one read of at most
 * kMaxChunkBytes, then encode.
 */
#include "files/file_chunk.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "files/file_descriptor.h"

namespace hushlane::files {

namespace {

std::string os_error(int code) { return std::system_category().message(code); }

}  // namespace

std::string to_base64(const unsigned char* data, std::size_t size) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.size() - 1);  // the encoder writes a terminating NUL
  return out;
}

Result<std::string> from_base64(std::string_view text) {
  // Every 4 characters decode to at most 3 bytes, and the extra 3 cover input whose length is not
  // a multiple of 4. E.g. 8 characters get 9 bytes of room, of which at most 6 are used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64");
  }
  out.resize(length);
  return out;
}

Result<std::string> read_file_chunk(const std::string& path, std::uint64_t offset,
                                    std::uint64_t length) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail("failed to open file: " + os_error(errno));

  // Offsets beyond off_t's range would change value in the cast, so they fail with the EINVAL
  // text.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail("failed to seek: " + os_error(EINVAL));
  }
  if (lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail("failed to seek: " + os_error(errno));
  }

  std::string buffer(static_cast<std::size_t>(std::min(length, kMaxChunkBytes)), '\0');
  ssize_t got = 0;
  // A zero length skips the read and returns an empty string. Otherwise one read is made, retried
  // only on EINTR, so fewer bytes than asked may come back, e.g. at end of file.
  if (!buffer.empty()) {
    do {
      got = read(file.get(), buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail("failed to read: " + os_error(errno));
  }
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

Result<std::string> read_file_chunk_base64(const std::string& path, std::uint64_t offset,
                                           std::uint64_t length) {
  auto bytes = read_file_chunk(path, offset, length);
  if (!bytes) return bytes.failure();
  return to_base64(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
}

}  // namespace hushlane::files
