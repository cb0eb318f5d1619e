/*
 * Runs queued jobs one at a time, first in first out, on a single worker thread. submit queues a
 * command, submit_rejection queues a ready-made failure so its reply keeps its place in line, and
 * submit_task queues bare work. All three go through enqueue, which shares the mutex-guarded deque
 * and stopping flag with loop. stop sets the flag, wakes the worker and joins it, while loop keeps
 * draining until the queue is empty.
 */
#include "bridge/command_executor.h"

#include <utility>

namespace hushlane::bridge {

CommandExecutor::CommandExecutor(const CommandRegistry& registry, std::size_t capacity)
    : registry_(registry), capacity_(capacity), worker_([this] { loop(); }) {}

CommandExecutor::~CommandExecutor() { stop(); }

Status CommandExecutor::submit(Request request, ReplySink sink) {
  return enqueue(Job{std::move(request), std::move(sink), std::nullopt, {}});
}

Status CommandExecutor::submit_rejection(Json id, Failure failure, ReplySink sink) {
  return enqueue(Job{Request{std::move(id), {}, {}}, std::move(sink), std::move(failure), {}});
}

Status CommandExecutor::submit_task(std::function<void()> task) {
  return enqueue(Job{Request{}, {}, std::nullopt, std::move(task)});
}

Status CommandExecutor::enqueue(Job job) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (stopping_) return fail("command executor stopped");
    // A capacity of 0 refuses every job.
    if (queue_.size() >= capacity_) return fail("command queue full");
    queue_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken worker does not block on the mutex at once.
  wake_.notify_one();
  return {};
}

void CommandExecutor::stop() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The join is skipped when stop runs on the worker itself, for example from a task, since a
  // thread cannot join itself.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void CommandExecutor::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> held(mutex_);
      wake_.wait(held, [this] { return stopping_ || !queue_.empty(); });
      // The queue is empty here only when stopping_ is set, so the worker exits only after every
      // queued job has run.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (job.task) {
      job.task();
      continue;
    }
    // A rejection is replied as is; the registry is not consulted.
    Result<Json> outcome = job.rejection ? Result<Json>(*job.rejection)
                                         : registry_.call(job.request.cmd, job.request.args);
    if (job.sink) job.sink(make_reply(job.request.id, outcome));
  }
}

}  // namespace hushlane::bridge
