/*
 * Replaces the running process image with the program at the given path: it flushes stdio buffers
 * so pending output survives, marks descriptors above 2 close-on-exec, then calls execv, which
 * returns only on failure.
 */
#include "page/process_restart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace hushlane::page {

namespace {

// Tries close_range with CLOSE_RANGE_CLOEXEC first, and otherwise sets FD_CLOEXEC one by one up to
// the open-file limit, or 1024 when the limit is unknown.
void close_on_exec_above_stderr() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

Status restart_program(const std::filesystem::path& program, char** argv) {
  if (program.empty()) return fail("restart failed: the program's path is unknown");
  std::fflush(nullptr);
  close_on_exec_above_stderr();
  ::execv(program.c_str(), argv);
  return fail(std::string("restart failed: ") + std::strerror(errno));
}

}  // namespace hushlane::page
