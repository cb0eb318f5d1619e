/*
 * Runs updater plug-in calls on a single worker thread. call() checks the operation and its
 * arguments on the caller's thread, wraps the work in a job and queues it; run() takes jobs one at
 * a time in arrival order. The queue and the stopping_ flag are shared under mutex_, with wake_
 * signalling a new job or shutdown.
 */
#include "updater/updater.h"

#include "bridge/arg_decoder.h"
#include "bridge/command_registry.h"

namespace hushlane::updater {

Updater::Updater(UpdateSettings settings)
    : channel_([&] {
        // Both limits point at stopping_ before the channel is built, so a running download can
        // see the shutdown flag.
        settings.package_limits.stop = &stopping_;
        settings.manifest_limits.stop = &stopping_;
        return UpdateChannel(std::move(settings));
      }()) {
  // The worker starts in the body, after every member has been constructed.
  worker_ = std::thread([this] { run(); });
}

Updater::~Updater() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Queued jobs are discarded here and their done callbacks are never called.
    waiting_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

void Updater::call(const std::string& cmd, const std::string& op, const Json& args, Done done) {
  std::function<void()> job;
  if (op == "check") {
    job = [this, done] { done(channel_.check()); };
  } else if (op == "download_and_install") {
    auto found = args.is_object() ? args.find("version") : args.end();
    if (!args.is_object() || found == args.end()) {
      return done(fail(bridge::argument_error(cmd, "version", "missing required key")));
    }
    auto version = bridge::ArgDecoder<std::string>::decode(*found);
    if (!version) return done(fail(bridge::argument_error(cmd, "version", version.error())));
    job = [this, done, version = std::move(version).value()] {
      auto installed = channel_.install(version);
      if (!installed) return done(installed.failure());
      done(Json(nullptr));
    };
  } else {
    return done(fail("unknown plug-in call: " + cmd));
  }
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    // The running job has already been popped, so it does not count against kMaxWaitingCalls.
    if (waiting_.size() < kMaxWaitingCalls) {
      waiting_.push_back(std::move(job));
      taken = true;
    }
  }
  if (!taken) return done(fail("the updater is busy: too many calls waiting"));
  wake_.notify_one();
}

void Updater::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // Shutdown is checked before the queue, so pending jobs are not run once stopping_ is set.
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    job();
  }
}

}  // namespace hushlane::updater
