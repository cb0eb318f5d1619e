#pragma once
// hushlane-serve (or a copy of it, see install_layout_test.cpp) run as a child process.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace hushlane::testing {

// hushlane-serve as a child process with its standard output on a pipe.
class ServeProcess {
 public:
  explicit ServeProcess(std::vector<std::string> args, std::string program = HUSHLANE_SERVE_BIN) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char*> argv;
      argv.push_back(program.data());
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~ServeProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }

  // The next line of standard output; nullopt at its end.
  std::optional<std::string> line() {
    if (!out_) return std::nullopt;
    char buffer[4096];
    if (!std::fgets(buffer, sizeof buffer, out_)) return std::nullopt;
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Reads until the "open" line; the lines before it are kept in `setup`.
  std::optional<std::string> url(std::vector<std::string>* setup = nullptr) {
    while (auto next = line()) {
      if (next->rfind("hushlane-serve: open ", 0) == 0) return next->substr(21);
      if (setup) setup->push_back(*next);
    }
    return std::nullopt;
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool reaped_ = false;
};

}  // namespace hushlane::testing
