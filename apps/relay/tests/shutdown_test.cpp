// The hushlane-relay program itself: starts from flags, reports its port, and on SIGTERM
// closes its clients with "going away" and exits cleanly.

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "test_support.h"

namespace hushlane::relay::testing {
namespace {

// pid -1 with a null stream means the pipe could not be made; a failed fork also leaves pid at -1.
struct Spawned {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Forks, points the child's stdout at a pipe and execs the relay binary with args, so the parent
// can read what the program prints through out.
Spawned spawn_relay(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // stdout is redirected before both pipe ends are closed in the child, and the copy on stdout
    // stays open.
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> argv;
    std::string program = HUSHLANE_RELAY_BIN;
    argv.push_back(program.data());
    // execv takes non-const char*, so the arguments are copied into strings that can be changed.
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit leaves the process without flushing stdio buffers
    // inherited from the parent or running its exit handlers.
    _exit(127);
  }
  // The parent closes its write end, so reading sees end-of-file once the child exits.
  close(pipe_fds[1]);
  return Spawned{pid, fdopen(pipe_fds[0], "r")};
}

// Waits for the child to exit; -1 when it is still running after the timeout.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Polls every 10 ms and returns the exit code, or 128 when the child ended without a normal
    // exit, for example by a signal.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(10ms);
  }
  // On timeout the child is killed and reaped, so no stray process is left.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(RelayProgram, SigtermClosesClientsAndExitsCleanly) {
  if (sodium_init() < 0) GTEST_SKIP();
  // Port 0 lets the system choose a free port, which the program then reports on its first line of
  // output.
  Spawned relay = spawn_relay({"--listen", "127.0.0.1:0", "--log-level", "error"});
  ASSERT_GT(relay.pid, 0);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, relay.out), nullptr);
  std::cmatch match;
  ASSERT_TRUE(std::regex_search(line, match, std::regex("listening on port (\\d+) as (ws://\\S+)")))
      << line;
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(match[1]));
  // The advertised URL must use the same port as the listening one.
  EXPECT_EQ(match[2].str(), "ws://127.0.0.1:" + match[1].str());

  TestIdentity id;
  auto client = TestClient::connect(port);
  ASSERT_TRUE(client->join(id).ok());
  kill(relay.pid, SIGTERM);
  auto closed = client->closed(5s);
  ASSERT_TRUE(closed.ok()) << closed.error();
  // 1001 is the WebSocket close code for "going away".
  EXPECT_EQ(closed->code, 1001);  // going away
  EXPECT_EQ(wait_exit(relay.pid, 5s), 0);
  std::fclose(relay.out);
}

TEST(RelayProgram, RefusesBadConfigurationWithAReason) {
  // 99999 is above the highest TCP port, 65535, so startup must refuse it and exit with status 2.
  Spawned relay = spawn_relay({"--listen", "127.0.0.1:99999"});
  ASSERT_GT(relay.pid, 0);
  EXPECT_EQ(wait_exit(relay.pid, 5s), 2);
  std::fclose(relay.out);
}

}  // namespace
}  // namespace hushlane::relay::testing
