#pragma once
// The updater plug-in both programs serve: `plugin:updater|check` and
// `plugin:updater|download_and_install {version}` (update_channel.h). Calls run one at a
// time on the updater's own worker thread, never on the GUI or command thread; at most
// kMaxWaitingCalls wait behind the running one. `done` is called on the worker thread:
// the caller hops back to its own thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/result.h"
#include "updater/update_channel.h"

namespace hushlane::updater {

inline constexpr std::size_t kMaxWaitingCalls = 4;

class Updater {
 public:
  using Done = std::function<void(Result<Json>)>;

  explicit Updater(UpdateSettings settings);
  // Waits for the running call (a download stops at its next piece); waiting calls are
  // dropped without an answer.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // `op` is the plug-in operation ("check", "download_and_install"); `cmd` the full call
  // name for argument errors. Unknown operations and bad arguments are answered at once.
  void call(const std::string& cmd, const std::string& op, const Json& args, Done done);

 private:
  void run();

  UpdateChannel channel_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> waiting_;
  std::thread worker_;
};

}  // namespace hushlane::updater
