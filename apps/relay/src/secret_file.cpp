/*
 * Reads an operator's secret file into one buffer filled with read(2), after checking that it is a
 * regular file of at most 4096 bytes, and measures a secret without its trailing whitespace. The
 * caller gets the bytes untrimmed and uses trimmed_secret_length to decide how much of them to
 * keep.
 */
#include "secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "log.h"

namespace hushlane::relay {

Result<std::string> read_secret_file(const std::filesystem::path& path, std::string_view what) {
  std::string name(what);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot read " + name + " file " + path.string());
  struct stat info {};
  // fstat runs on the open descriptor, not on the path, so the checks apply to the very file that
  // is read; a directory, FIFO or device fails here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 4096) {
    ::close(fd);
    return fail(name + " file " + path.string() + " must be a regular file of at most 4096 bytes");
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    log::warn(name + " file " + path.string() + " is readable by other users; chmod 600 it");
  }
  // Always on the heap (past the small-string buffer), so moving the text never leaves a copy.
  std::string secret;
  // Reserving at least 64 bytes puts even a short secret on the heap; a 20-byte file still gets a
  // 64-byte buffer.
  secret.reserve(std::max<std::size_t>(static_cast<std::size_t>(info.st_size), 64));
  secret.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < secret.size()) {
    ssize_t n = ::read(fd, secret.data() + filled, secret.size() - filled);
    // 0 means end of file (the file shrank since fstat) and a negative value means an error;
    // either ends the loop, and the text keeps only what was read.
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  secret.resize(filled);  // shrinking keeps the same buffer
  return secret;
}

std::size_t trimmed_secret_length(std::string_view secret) {
  std::size_t length = secret.size();
  // Only trailing newline, carriage return, space and tab are dropped; for "abc\r\n " the length
  // is 3.
  while (length > 0 && (secret[length - 1] == '\n' || secret[length - 1] == '\r' ||
                        secret[length - 1] == ' ' || secret[length - 1] == '\t')) {
    --length;
  }
  return length;
}

}  // namespace hushlane::relay
