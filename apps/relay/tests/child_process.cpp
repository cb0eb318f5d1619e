/*
 * Test helpers for outside programs. ChildProcess forks and execs a program with its standard
 * output on a pipe, reads that output line by line, and kills and reaps the child when the object
 * is destroyed or overwritten. free_port, find_program and wait_for_port pick a loopback port,
 * locate an installed binary and poll until a server accepts connections. Together they let a test
 * start a server on a chosen port and wait for it before connecting.
 */
#include "child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace hushlane::relay::testing {

std::optional<ChildProcess> ChildProcess::start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                bool keep_stderr) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // In the child, standard output is redirected to the pipe's write end; both original pipe
    // descriptors are closed afterwards, so only the duplicate stays open.
    dup2(pipe_fds[1], STDOUT_FILENO);
    if (!keep_stderr) {
      int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // execv takes mutable char pointers, so the arguments are copied first; argv[0] is the program
    // path, and the array ends with a null pointer.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    std::string path = program;
    argv.push_back(path.data());
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails; _exit skips exit handlers and does not flush stdio buffers
    // copied from the parent, and 127 is the status that the parent's wait then reports.
    _exit(127);
  }
  // The parent must drop its write end, or fgets on the read end would never see end of file after
  // the child exits.
  close(pipe_fds[1]);
  ChildProcess child;
  child.pid_ = pid;
  child.out_ = fdopen(pipe_fds[0], "r");
  return child;
}

// The members start at -1 and null, so the move assignment's kill_now on this new object does
// nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Whatever this object held is killed and reaped before it takes over the other object's
    // child, which leaves the other empty.
    kill_now();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::exchange(other.out_, nullptr);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_now(); }

std::optional<std::string> ChildProcess::read_line() {
  if (!out_) return std::nullopt;
  char line[512] = {};
  // Each call reads at most 511 characters, so a longer line arrives in pieces; the newline, when
  // present, stays in the text.
  if (!std::fgets(line, sizeof line, out_)) return std::nullopt;
  return std::string(line);
}

void ChildProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    // Polls with WNOHANG every 10 ms; once the child is reaped, pid_ becomes -1 so kill_now will
    // not signal or wait on a reused process ID.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::kill_now() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // The blocking waitpid after SIGKILL makes sure no zombie remains.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (out_) {
    std::fclose(out_);
    out_ = nullptr;
  }
}

std::uint16_t free_port(bool udp) {
  int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname reads the choice back; if bind fails the result
  // is 0.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::optional<std::string> find_program(const std::string& name) {
  std::vector<std::string> dirs{"/usr/sbin", "/usr/bin", "/usr/local/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::string text = path;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(':', start);
      if (end == std::string::npos) end = text.size();
      // Empty PATH entries, from doubled or trailing colons, are skipped; every PATH directory is
      // tried before the fixed ones.
      if (end > start) dirs.insert(dirs.begin(), text.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& dir : dirs) {
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A fresh socket is made on each try, because a socket whose connect failed cannot be used for
    // another connect.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace hushlane::relay::testing
