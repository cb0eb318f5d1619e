#pragma once
// CommandExecutor: runs commands one at a time, in arrival order, on its own command
// thread (so a window's event loop stays responsive during Argon2). The queue is
// bounded; a full queue refuses the request at once instead of growing.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge/command_registry.h"
#include "bridge/request.h"

namespace hushlane::bridge {

class CommandExecutor {
 public:
  // Receives the reply envelope on the command thread.
  using ReplySink = std::function<void(Json reply)>;

  static constexpr std::size_t kDefaultCapacity = 1024;

  explicit CommandExecutor(const CommandRegistry& registry,
                           std::size_t capacity = kDefaultCapacity);
  ~CommandExecutor();
  CommandExecutor(const CommandExecutor&) = delete;
  CommandExecutor& operator=(const CommandExecutor&) = delete;

  // Queues one request; fails with "command queue full" when at capacity.
  Status submit(Request request, ReplySink sink);
  // Queues the failure reply of a request that could not be parsed, so that replies
  // keep the order their requests arrived in.
  Status submit_rejection(Json id, Failure failure, ReplySink sink);
  // Queues work that is no registered command (serve mode's binary chunk frames) to run on
  // the command thread in arrival order with the commands; it answers by itself.
  Status submit_task(std::function<void()> task);
  // Finishes what is queued, then stops the thread. Idempotent.
  void stop();

 private:
  struct Job {
    Request request;
    ReplySink sink;
    std::optional<Failure> rejection;
    std::function<void()> task;
  };
  Status enqueue(Job job);
  void loop();

  const CommandRegistry& registry_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace hushlane::bridge
