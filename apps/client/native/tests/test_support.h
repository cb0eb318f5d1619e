/*
 * RAII helpers for native tests. TempDir creates a uniquely named folder under the system temp
 * directory and removes it, with everything inside, when it is destroyed. ScopedEnv sets or unsets
 * an environment variable and brings back the earlier value, or its absence, when it is destroyed.
 * read_fd returns all the bytes behind a descriptor. Both classes are non-copyable, so each
 * cleanup runs once.
 */
#pragma once
// Shared fixtures for native tests: a temporary directory removed afterwards and a
// scoped environment variable.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace hushlane::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // The folder name joins the process id and a random number, so parallel test processes, and
    // several TempDirs in one process, each get their own folder.
    path_ = std::filesystem::temp_directory_path() /
            ("hushlane-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Records the earlier value, or nothing when the variable was unset, so the destructor can
    // restore either state.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The bytes behind an open file descriptor, from offset 0.
inline std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  // pread at offset out.size() reads from where the last chunk ended and neither uses nor moves
  // the descriptor's file position. The loop stops at end of file (0) or on an error (-1).
  while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace hushlane::testing
