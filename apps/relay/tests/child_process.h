#pragma once
// Programs a test starts (redis-server, turnserver, hushlane-relay): each is killed and reaped
// when its object goes, so a failing test leaves nothing running.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hushlane::relay::testing {

class ChildProcess {
 public:
  // Starts `program` with `args`; its standard output is readable with read_line, its standard
  // error is discarded unless `keep_stderr`.
  static std::optional<ChildProcess> start(const std::string& program,
                                           const std::vector<std::string>& args,
                                           bool keep_stderr = false);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The next line of standard output; none at its end.
  std::optional<std::string> read_line();
  void signal(int number);
  // Exit status, 128 + signal when killed, or none when still running after the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGKILL and reap (nothing when already gone).
  void kill_now();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// A loopback port that was free a moment ago.
std::uint16_t free_port(bool udp = false);
// The program's path when it is installed (PATH, /usr/sbin, /usr/bin).
std::optional<std::string> find_program(const std::string& name);
// True once 127.0.0.1:port accepts TCP connections.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace hushlane::relay::testing
