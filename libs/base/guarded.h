#pragma once
// Guarded<T>: a value behind one mutex that is poisoned when an exception escapes
// while the lock is held. Once poisoned every later lock() fails until restart, so a
// half-finished change is never built upon.

#include <exception>
#include <mutex>
#include <utility>

#include "base/result.h"

namespace hushlane {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_(other.uncaught_) {}
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // The lock, or "poisoned lock: another task failed inside".
  Result<Lock> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_) return fail(kPoisonedLock);
    return Lock(this, std::move(held));
  }

  bool poisoned() {
    std::lock_guard<std::mutex> held(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace hushlane
